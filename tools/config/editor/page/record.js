// One record edited where it acts: its mode, its dataref or command with
// completion from the simulator's lists, its type, limits, increments,
// values and options, with the checker's problems beside each field.
import { get } from './api.js';

// The fields a record's form shows for each mode; the name's key first.
const FIELDS = {
  loop: ['type', 'min', 'max', 'increment', 'index', 'fast_increment'],
  dataref: ['type', '0', '1', 'index'],
  datarefPoll: ['type', 'index'],
  'dataref-poll': ['type', 'index'],
  command: ['fast_repeat'],
  'command-toggle': ['command_1', 'fast_repeat'],
  nop: [],
};
const LABELS = {
  mode: 'mode', dataref: 'dataref', command: 'command', array: 'array', command_0: 'command', command_1: 'second command',
  type: 'type', min: 'min', max: 'max', increment: 'increment', 0: 'value 0 (release)', 1: 'value 1 (press)',
  index: 'index', fast_increment: 'fast increment', fast_repeat: 'fast repeat', digits_number: 'digits',
};
const isCommandMode = (mode) => mode === 'command' || mode === 'command-toggle';

function h(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null && v !== false) e.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children.flat()) if (c !== null && c !== undefined) e.append(c);
  return e;
}

// The key of the record's name line: the one the section uses, else by mode.
function nameKey(section, mode) {
  for (const k of ['dataref', 'command', 'array', 'command_0'])
    if (section.keys.some((x) => x.key === k)) return k;
  return isCommandMode(mode) ? 'command' : 'dataref';
}

const valueOf = (section, key) => {
  const k = section.keys.find((x) => x.key === key);
  return k ? k.value : '';
};

// The problems of SECTION, by key ('' for the record's own).
export function problemsOf(state, section) {
  const out = {};
  for (const p of state.report.problems || []) {
    if (p.section !== section.index) continue;
    const k = p.key || '';
    (out[k] = out[k] || []).push(p);
  }
  return out;
}

function problemList(id, problems) {
  return h('ul', { class: 'problems', id }, (problems || []).map((p) =>
    h('li', { class: 'problem ' + p.severity }, `line ${p.line}: ${p.text}`)));
}

// Fills the problem lists of the form shown from STATE, leaving the inputs
// (and what the user is typing) alone.
export function refreshProblems(host, state, section) {
  const probs = problemsOf(state, section);
  for (const ul of host.querySelectorAll('ul.problems')) {
    const key = ul.id === 'p-record' ? '' : ul.id.slice(2);
    ul.replaceWith(problemList(ul.id, probs[key]));
    delete probs[key];
  }
  // Problems of keys the form does not show go with the record's own.
  const rest = Object.values(probs).flat();
  if (rest.length) {
    const ul = host.querySelector('#p-record');
    if (ul) for (const p of rest) ul.append(h('li', { class: 'problem ' + p.severity }, `line ${p.line}: ${p.text}`));
  }
}

function suggestionItem(it, pick) {
  const type = it.type ? it.type + (it.array_size ? `[${it.array_size}]` : '') : '';
  return h('li', { class: 'suggestion' + (it.replaced ? ' replaced' : ''), 'data-name': it.name, onmousedown: (e) => { e.preventDefault(); pick(it); } },
    h('span', { class: 's-name' }, it.name),
    type ? h('span', { class: 's-type' }, type) : null,
    it.type ? h('span', { class: 's-writable' }, it.writable ? 'writable' : 'read-only') : null,
    it.replaced ? h('span', { class: 's-replaced' }, 'replaced') : null,
    h('span', { class: 's-desc' }, it.description || ''));
}

// The record form for SECTION; EDIT(ops) sends edits and returns the new state.
export function recordForm(host, ctx) {
  const { state, section, edit, lists } = ctx;
  const mode = valueOf(section, 'mode');
  const nk = nameKey(section, mode);
  const timers = {}, pending = {};
  // Each field's edit goes a moment after the last key press, so that the
  // checker runs on what was typed, not on every letter.
  const go = (key) => {
    clearTimeout(timers[key]);
    const value = pending[key];
    delete pending[key];
    delete timers[key];
    return edit([value === '' ? { op: 'remove_key', record: section.id, key } : { op: 'set', record: section.id, key, value }]);
  };
  const send = (key, value, now) => {
    pending[key] = value;
    clearTimeout(timers[key]);
    if (now) return go(key);
    timers[key] = setTimeout(() => go(key), 250);
    return null;
  };

  // A value with bytes that are not UTF-8 is marked: it is shown in Latin-1.
  const mark = (key) => section.keys.some((x) => x.key === key && x.latin1)
    ? h('span', { class: 'latin1-mark', title: 'bytes that are not UTF-8, shown as Latin-1' }, ' ⚠') : null;
  const field = (key, input) => h('div', { class: 'field', id: 'field-' + key },
    h('label', { for: 'f-' + key }, LABELS[key] || key, mark(key)), input, problemList('p-' + key, []));

  const modeSelect = h('select', { id: 'f-mode', onchange: (e) => send('mode', e.target.value, true) },
    h('option', { value: '' }, '(none)'),
    ctx.panel.grammar.modes.map((m) => h('option', { value: m.name, selected: m.name === mode }, m.name)));

  const kind = nk === 'command' || nk === 'command_0' ? 'command' : 'dataref';
  const nameInput = h('input', { id: 'f-name', 'data-key': nk, value: valueOf(section, nk), autocomplete: 'off', spellcheck: 'false', size: 48 });
  const list = h('ul', { id: 'suggestions', class: 'suggestions', role: 'listbox' });
  nameInput.setAttribute('role', 'combobox');
  nameInput.setAttribute('aria-controls', 'suggestions');
  nameInput.setAttribute('aria-autocomplete', 'list');
  let asked = 0, items = [], active = -1;
  const close = () => { list.textContent = ''; items = []; active = -1; nameInput.setAttribute('aria-expanded', 'false'); };
  const highlight = (i) => {
    active = i;
    [...list.children].forEach((li, k) => {
      li.classList.toggle('active', k === i);
      li.setAttribute('aria-selected', String(k === i));
      if (k === i) { li.scrollIntoView({ block: 'nearest' }); nameInput.setAttribute('aria-activedescendant', li.id); }
    });
  };
  const complete = async () => {
    const q = nameInput.value;
    const n = ++asked;
    if (!q || (kind === 'dataref' ? lists.datarefs : lists.commands) < 0) { close(); return; }
    const r = await get(`/api/complete?kind=${kind}&q=${encodeURIComponent(q)}&limit=12`);
    if (n !== asked || !r.ok) return;
    close();
    items = r.data.items;
    items.forEach((it, k) => { const li = suggestionItem(it, pickName); li.id = 'suggestion-' + k; li.setAttribute('role', 'option'); list.append(li); });
    nameInput.setAttribute('aria-expanded', String(items.length > 0));
    list.setAttribute('data-for', q);
  };
  const pickName = (it) => {
    nameInput.value = it.name;
    close();
    asked++;  // an answer still on its way is not shown
    const ops = [{ op: 'set', record: section.id, key: nk, value: it.name }];
    // The type from the list: int stays int, float and double are float.
    if (kind === 'dataref' && it.type) {
      const t = it.type === 'int' ? 'int' : it.type === 'float' || it.type === 'double' ? 'float' : '';
      if (t) {
        ops.push({ op: 'set', record: section.id, key: 'type', value: t });
        const ts = host.querySelector('#f-type');
        if (ts) ts.value = t;
      }
    }
    clearTimeout(timers[nk]);
    delete pending[nk];
    edit(ops);
  };
  nameInput.addEventListener('input', () => { complete(); send(nk, nameInput.value); });
  nameInput.addEventListener('blur', () => setTimeout(close, 0));
  // The keys of any completion list: the arrows move, Enter and Tab take
  // the name marked (or the first), Escape closes the list.
  nameInput.addEventListener('keydown', (e) => {
    const open = items.length > 0;
    if (e.key === 'ArrowDown' && open) { e.preventDefault(); highlight(active < items.length - 1 ? active + 1 : 0); }
    else if (e.key === 'ArrowUp' && open) { e.preventDefault(); highlight(active > 0 ? active - 1 : items.length - 1); }
    else if (e.key === 'Escape' && open) { e.preventDefault(); close(); }
    else if ((e.key === 'Enter' || e.key === 'Tab') && open) {
      if (e.key === 'Enter') e.preventDefault();
      pickName(items[active >= 0 ? active : 0]);
    } else if (e.key === 'Enter') { e.preventDefault(); send(nk, nameInput.value, true); }
  });

  const rows = [field('mode', modeSelect)];
  if (mode && mode !== 'nop') rows.push(h('div', { class: 'field', id: 'field-' + nk },
    h('label', { for: 'f-name' }, LABELS[nk], mark(nk)), nameInput, list, problemList('p-' + nk, [])));
  for (const key of FIELDS[mode] || []) {
    let input;
    if (key === 'type') {
      input = h('select', { id: 'f-type', onchange: (e) => send('type', e.target.value, true) },
        h('option', { value: '' }, '(none)'),
        ctx.panel.grammar.types.map((t) => h('option', { value: t, selected: t === valueOf(section, 'type') }, t)));
    } else {
      input = h('input', { id: 'f-' + key, value: valueOf(section, key), size: key === 'command_1' ? 48 : 10, spellcheck: 'false' });
      input.addEventListener('input', () => send(key, input.value));
      input.addEventListener('change', () => send(key, input.value, true));
    }
    rows.push(field(key, input));
  }
  host.append(h('form', { id: 'record-form', onsubmit: (e) => e.preventDefault() },
    h('p', { class: 'record-head' }, `[${section.name}] at line ${section.line}`,
      section.latin1 ? h('span', { class: 'latin1-mark', title: 'bytes that are not UTF-8, shown as Latin-1' }, ' ⚠') : null), rows,
    problemList('p-record', []),
    h('button', { type: 'button', id: 'remove-record', onclick: () => ctx.remove() }, 'Remove this record')));
  refreshProblems(host, state, section);
  return {
    // Sends what is still waiting to be sent.
    flush: () => Promise.all(Object.keys(pending).map((k) => go(k))),
  };
}
