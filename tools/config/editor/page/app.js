// The configuration editor's page: the panel drawn from the server's control
// table, the record of the control picked, the checker's whole report. One
// board's controls at a time: the board chosen above the panel.
import { get, post } from './api.js';
import { drawPanel } from './panel.js';
import { recordForm, refreshProblems } from './record.js';

const $ = (id) => document.getElementById(id);

const view = {
  panel: null, state: null, codes: null, found: null,
  modes: { radio: 0, submode: 0, step: 0, ap: 0, switch: 0 },
  board: 1,            // the board whose controls are drawn and bound
  selected: null,      // the control picked on the drawing
  selectedLamp: null,  // or the autopilot lamp
  section: null,       // the identity of the record shown
  form: null,
};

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

function status(text, cls) {
  const s = $('status');
  s.textContent = text;
  s.className = cls || '';
}

const mainFile = () => view.state.report.file;

// The key code control N forms in the state set on the drawing.
function codeOf(n) {
  const c = view.codes.controls[n];
  return c.turn || c.press || null;
}

// What binds CODE on the board chosen: the edited file's key sections of
// that board with it, and the records of the base file in force with it.
function bindings(code) {
  const own = view.state.sections.filter((s) => s.code === code && s.board === view.board);
  const base = (view.state.report.records || []).filter((r) => r.code === code && r.file !== mainFile());
  return { own, base };
}

const shortName = (name) => name.split('/').slice(-1)[0];

// With --base, what this file's records replaced of the base's: by the
// checker's overlay report ("record N: OLD -> NEW").
function overlays() {
  const out = [];
  for (const line of view.state.report.overlay_report || []) {
    const m = /record (\d+): ([0-9A-F]{4}) -> ([0-9A-F]{4})/.exec(line);
    if (m) out.push({ record: Number(m[1]), old: m[2], now: m[3] });
  }
  return out;
}

// What the control with CODE shows of the overlay: the base's record this
// file's record replaces, or the base's record of CODE that another code took.
function overlayOf(code) {
  const by = view.state.report.settings?.overlay === 'key' ? 'by key code' : 'by position';
  const o = overlays();
  const mine = o.find((x) => x.now === code);
  if (mine) return `this file's record replaces the base's record ${mine.record} (Key${mine.old}), overlay ${by}`;
  const gone = o.find((x) => x.old === code && x.now !== code);
  if (gone) return `the base's record ${gone.record} of this key is replaced by this file's Key${gone.now}, overlay ${by}`;
  return '';
}

// The reload key of [operation], when it is a code of the board chosen.
const reloadCode = () => view.state.board?.reload_code ?? null;

// A new key section's name on the board chosen: [Key0005] on board 1,
// [Board2.Key0005] on board 2.
const sectionName = (name) => (view.board > 1 ? `Board${view.board}.` : '') + name;

view.info = (n) => {
  const code = codeOf(n);
  if (!code) return { code: null, count: 0, binding: '' };
  const { own, base } = bindings(code);
  const count = own.length + base.length;
  const reload = code === reloadCode();
  let binding = reload ? 'reload' : 'free';
  if (own.length) {
    const s = own[0];
    const mode = (s.keys.find((k) => k.key === 'mode') || {}).value || '';
    const name = (s.keys.find((k) => ['dataref', 'command', 'array', 'command_0'].includes(k.key)) || {}).value || '';
    binding = (reload ? 'reload, ' : '') + (shortName(name) || mode || 'empty');
  } else if (base.length) {
    binding = (reload ? 'reload, ' : '') + 'base: ' + (shortName((base[0].text || '').split(' ').pop()) || base[0].mode);
  }
  return { code, count, binding, reload, overlay: overlayOf(code) };
};

view.short = (n) => {
  const c = view.panel.controls[n];
  return { radio_knob: n % 2 ? '+' : '−', ap_knob: n % 2 ? '+' : '−', step: 'STEP', submode: 'SUB', ap_key: 'AP' }[c.role] || String(n);
};

// With [operation] indication = CUSTOM_INDICATION the autopilot lamps follow
// the polled records: lamp k the records of code k (a slot 0 to 31) in mode
// dataref-poll. Null without the custom indication, else per autopilot lamp
// the file's records of its slot.
const valueOf = (s, key) => ((s.keys.find((k) => k.key === key) || {}).value || '').trim();
view.indication = () => {
  const on = view.state.sections.some((s) => s.name === 'operation' && valueOf(s, 'indication') === 'CUSTOM_INDICATION');
  if (!on) return null;
  // The slots are every board's: a polled record of any board lights the
  // lamp on all of them.
  const polled = view.state.sections.filter((s) => s.code !== null && ['dataref-poll', 'datarefPoll'].includes(valueOf(s, 'mode')));
  const ap = view.panel.lamps.filter((l) => l.group === 'autopilot');
  return ap.map((l, k) => ({ name: l.name, sections: polled.filter((s) => parseInt(s.code, 16) === k) }));
};

// An autopilot lamp picked on the drawing: the record of its slot, or a new one.
view.pickLamp = (k) => {
  view.selected = null;
  view.selectedLamp = k;
  drawPanel($('panel'), view);
  const host = $('record');
  host.textContent = '';
  view.form = null;
  const slot = (view.indication() || [])[k];
  if (!slot) return;
  host.append(h('h3', { id: 'record-control' }, 'autopilot lamp ' + slot.name));
  host.append(h('p', { id: 'record-code' }, h('strong', {}, 'slot ' + k), ' — the polled record of code ' + k + ' lights it'));
  const own = slot.sections;
  if (own.length > 1)
    host.append(h('p', { class: 'tabs' }, own.map((s, i) =>
      h('button', { type: 'button', class: 'tab', id: 'tab-' + i, onclick: () => showSection(s.id) }, `[${s.name}] line ${s.line}`))));
  if (own.length) return showSection(own[0].id);
  const name = sectionName('IND' + k.toString(16).toUpperCase().padStart(4, '0'));
  host.append(h('p', { id: 'free' }, 'free'),
    h('button', { type: 'button', id: 'new-record', onclick: async () => {
      const st = await edit([{ op: 'add_section', name, keys: [['mode', 'dataref-poll']] }]);
      if (st && st.added !== undefined) view.pickLamp(k);
    } }, 'New record ' + name));
};

async function loadCodes() {
  const m = view.modes;
  const custom = view.state.report.settings?.custom_indication ? 1 : 0;
  const r = await get(`/api/codes?state=${m.radio},${m.submode},${m.step},${m.ap},${m.switch}&custom=${custom}`);
  if (!r.ok) return status(r.data.error, 'error');
  view.codes = r.data;
  view.found = r.data.state;
}

function drawModes() {
  const host = $('modes');
  host.textContent = '';
  const sel = (id, label, n, value, names, key) => h('label', { for: id }, label + ' ',
    h('select', { id, onchange: (e) => view.setMode(key, Number(e.target.value)) },
      Array.from({ length: n }, (_, i) => h('option', { value: i, selected: i === value }, names ? names[i] : String(i)))));
  const m = view.modes;
  host.append(
    sel('mode-radio', 'radio', 9, m.radio, view.panel.radio_positions, 'radio'),
    sel('mode-step', 'step', 4, m.step, null, 'step'),
    sel('mode-submode', 'submode', 8, m.submode, null, 'submode'),
    sel('mode-ap', 'autopilot', 9, m.ap, view.panel.ap_positions, 'ap'),
    sel('mode-switch', 'switch', view.panel.switch_positions, m.switch, null, 'switch'));
}

// The board chooser, the board's port as the file names it, and the
// sections whose board mark names no board (the checker's problem beside each).
function drawBoards() {
  const host = $('boards');
  host.textContent = '';
  const b = view.board, st = view.state.board || {};
  const names = Array.from({ length: view.panel.boards || 1 }, (_, i) => i + 1);
  host.append(h('label', { for: 'board' }, 'board ',
    h('select', { id: 'board', onchange: (e) => view.setBoard(Number(e.target.value)) },
      names.map((n) => h('option', { value: n, selected: n === b }, String(n))))));
  const section = b > 1 ? 'serial' + b : 'serial';
  const where = st.port_line ? ` ([${section}] line ${st.port_line})` : '';
  host.append(h('span', { id: 'board-port' }, st.port ? `port ${st.port}${where}`
    : b > 1 ? `no port: board ${b} is served only when [${section}] names its port` : `no port: [serial] names none`));
  const astray = view.state.sections.filter((s) => s.board === 0);
  if (astray.length)
    host.append(h('ul', { id: 'no-board' }, astray.map((s) => {
      const p = (view.state.report.problems || []).find((x) => x.section === s.index);
      return h('li', { class: 'problem error' },
        h('a', { href: '#', class: 'problem-link', 'data-section': s.id, onclick: (e) => { e.preventDefault(); view.selected = null; $('record').textContent = ''; showSection(s.id); } },
          `[${s.name}] line ${s.line}`), ': ' + (p ? p.text : 'names no board: its lines are ignored'));
    })));
}

// Another board chosen: its records, port and reload key; the control
// picked stays picked, now with that board's record.
view.setBoard = async (b) => {
  // What was typed lands first, on the record it was typed in.
  if (view.form) await view.form.flush();
  await editsDone;
  view.board = b;
  const r = await get('/api/state?board=' + b);
  if (!r.ok) return status(r.data.error, 'error');
  view.state = r.data;
  drawAll();
  if (view.selected !== null) showControl(view.selected);
  else if (view.selectedLamp !== null) view.pickLamp(view.selectedLamp);
  else { view.form = null; $('record').textContent = ''; }
};

function drawAll() {
  drawBoards();
  drawModes();
  drawPanel($('panel'), view);
  drawReport();
  drawFile();
  $('panel').setAttribute('data-ready', String(Date.now()));
}

view.setMode = async (key, value) => {
  view.modes[key] = value;
  await loadCodes();
  drawAll();
  if (view.selected !== null) showControl(view.selected);
};

view.pick = (n) => {
  const role = view.panel.controls[n].role;
  // The step and submode buttons also move the panel's state, as on the panel.
  if (role === 'step') return view.setMode('step', (view.modes.step + 1) % 4);
  view.selected = n;
  view.selectedLamp = null;
  drawPanel($('panel'), view);
  showControl(n);
};

// Edits go to the server one at a time, in the order they were made, so that
// each answer is the state after every edit before it and a save follows
// the last one.
let editsDone = Promise.resolve();
function edit(ops) {
  const done = editsDone.then(() => sendEdit(ops));
  editsDone = done.catch(() => null);
  return done;
}

const sectionById = (id) => view.state.sections.find((s) => s.id === id);

async function sendEdit(ops) {
  // Each edit names its record by identity and the revision it was made on.
  const r = await post('/api/edit', { revision: view.state.revision, ops, board: view.board });
  if (r.status === 409 && r.data.state) {
    // Another tab changed or removed the record: it is shown as it is now.
    view.state = r.data.state;
    drawAll();
    if (view.selected !== null) showControl(view.selected);
    else if (view.section !== null) showSection(view.section);
    status(r.data.error, 'error conflict');
    return null;
  }
  if (!r.ok) {
    status(r.data.error, 'error');
    return null;
  }
  view.state = r.data;
  status('');
  drawBoards();
  drawPanel($('panel'), view);
  drawReport();
  drawFile();
  const sec = sectionById(view.section);
  if (sec && view.form) refreshProblems($('record'), view.state, sec);
  return r.data;
}

// The file's name, whether it holds every edit, and its bytes that are not UTF-8.
function drawFile() {
  $('file').textContent = mainFile() + (view.state.changed ? ' (changed)' : '');
  const lines = view.state.latin1_lines || [];
  $('latin1').textContent = lines.length ? `Line${lines.length > 1 ? 's' : ''} ${lines.slice(0, 8).join(', ')}${lines.length > 8 ? ' …' : ''}` +
    (lines.length > 1 ? ' hold' : ' holds') + ' bytes that are not UTF-8 (an older editor\'s encoding): shown as Latin-1 characters, marked ⚠, and written back unchanged unless edited.' : '';
}

function showSection(id) {
  view.section = id;
  const host = $('record');
  const sec = sectionById(id);
  host.querySelector('#record-form')?.remove();
  if (!sec) return;
  view.form = recordForm(host, {
    state: view.state, section: sec, panel: view.panel, lists: view.panel.lists,
    edit: async (ops) => {
      const before = view.state.sections.length;
      const st = await edit(ops);
      // A change of mode shows that mode's fields.
      if (st && (ops.some((o) => o.key === 'mode') || st.sections.length !== before)) showSection(id);
      return st;
    },
    remove: async () => {
      const st = await edit([{ op: 'remove_section', record: id }]);
      if (st) view.selected !== null ? showControl(view.selected) : showSection(null);
    },
  });
}

function showControl(n) {
  const host = $('record');
  host.textContent = '';
  view.form = null;
  const c = view.panel.controls[n];
  const code = codeOf(n);
  host.append(h('h3', { id: 'record-control' }, c.name));
  if (!code) {
    host.append(h('p', { class: 'hint' }, 'This control forms no key code in this state: ' +
      ({ step: 'it advances the radio step', radio_mode: 'it selects the radio mode', ap_mode: 'it selects the autopilot mode' }[c.role] || 'the plugin ignores it') + '.'));
    return;
  }
  const text = view.codes.controls[n].text;
  host.append(h('p', { id: 'record-code' }, h('strong', {}, sectionName('Key' + code)), ' — ', text));
  const { own, base } = bindings(code);
  if (own.length + base.length > 1)
    host.append(h('p', { class: 'twice', id: 'bound-twice' }, `Bound ${own.length + base.length} times: the key performs every one of these records.`));
  if (code === reloadCode())
    host.append(h('p', { class: 'reload-key', id: 'reload-key' }, 'The reload key ([operation] reload_key): a press reads the configuration again, then performs the records below.'));
  for (const b of base)
    host.append(h('p', { class: 'base-record' }, `From ${b.file} line ${b.line}: ${b.text}`));
  const ov = overlayOf(code);
  if (ov) host.append(h('p', { class: 'overlay-note', id: 'overlay-note' }, ov[0].toUpperCase() + ov.slice(1) + '.'));
  if (own.length > 1)
    host.append(h('p', { class: 'tabs' }, own.map((s, i) =>
      h('button', { type: 'button', class: 'tab', id: 'tab-' + i, onclick: () => showSection(s.id) }, `[${s.name}] line ${s.line}`))));
  if (own.length) return showSection(own[0].id);
  // Bound by the base alone: a record here would replace the base's (by key
  // code) or be added to them.
  host.append(h('p', { id: 'free' }, base.length ? 'No record of this file: ' +
      (view.state.report.settings?.overlay === 'key' ? 'a new one replaces the base\'s.' : 'the base\'s stays in force.') : 'free'),
    h('button', { type: 'button', id: 'new-record', onclick: async () => {
      const mode = c.role === 'radio_knob' || c.role === 'ap_knob' ? 'loop' : 'command';
      const st = await edit([{ op: 'add_section', name: sectionName('Key' + code), keys: [['mode', mode]] }]);
      if (st && st.added !== undefined) { showControl(n); }
    } }, 'New record for ' + sectionName('Key' + code)));
}

function drawReport() {
  const host = $('report');
  host.textContent = '';
  const rep = view.state.report;
  const secAt = (file, line) => file !== mainFile() ? null
    : view.state.sections.find((s) => line >= Math.max(1, s.line) && line <= s.end);
  const problems = rep.problems || [];
  host.append(h('p', { id: 'summary' }, `${problems.length ? problems.length + ' problems' : 'No problems'}, ` +
    `${rep.errors || 0} errors; ${(rep.records || []).length} records in force.`));
  host.append(h('ul', { id: 'all-problems' }, problems.map((p) => {
    const sec = secAt(p.file, p.line);
    const where = (p.file === mainFile() ? '' : p.file + ' ') + 'line ' + p.line;
    return h('li', { class: 'problem ' + p.severity },
      sec ? h('a', { href: '#', class: 'problem-link', 'data-section': sec.id, onclick: (e) => { e.preventDefault(); view.selected = null; $('record').textContent = ''; showSection(sec.id); } }, where)
        : where, `: ${p.severity}: ${p.text}`);
  })));
  // The records in force, the base file's first: with --base, which of the
  // base's records stay and which codes are served twice.
  const counts = {};
  for (const r of rep.records || []) counts[r.code] = (counts[r.code] || 0) + 1;
  if ((rep.overlay_report || []).length)
    host.append(h('h3', {}, 'Over the base'), h('pre', { id: 'overlay-report' }, rep.overlay_report.join('\n')));
  const of = view.board > 1 ? ` of board ${view.board}` : '';
  host.append(h('h3', {}, view.panel.base ? `Records in force${of} (${view.panel.base}, then this file)` : 'Records in force' + of));
  host.append(h('table', { id: 'records' }, h('tr', {}, h('th', {}, 'code'), h('th', {}, 'file'), h('th', {}, 'line'), h('th', {}, 'record')),
    (rep.records || []).map((r) => h('tr', { class: (r.file !== mainFile() ? 'from-base' : '') + (counts[r.code] > 1 ? ' served-twice' : '') },
      h('td', {}, r.code + (counts[r.code] > 1 ? ' ×' + counts[r.code] : '')),
      h('td', {}, r.file === mainFile() ? 'this file' : r.file),
      h('td', {}, String(r.line)), h('td', {}, r.text)))));
}

async function save(force) {
  if (view.form) await view.form.flush();
  await editsDone;
  const r = await post('/api/save', { force: !!force, board: view.board });
  if (r.status === 409 && r.data.can_force) {
    status(r.data.error + '. ', 'error');
    $('status').append(h('button', { type: 'button', id: 'save-anyway', onclick: () => save(true) }, 'Save anyway'));
    return;
  }
  if (!r.ok) return status(r.data.error, 'error');
  view.state = r.data;
  drawAll();
  status('Saved ' + r.data.saved + (r.data.backup ? ' (the file as it was is ' + r.data.backup + ')' : ''), 'saved');
}

const unsaved = () => view.state && view.state.changed && !document.body.classList.contains('stopped');

async function start() {
  const [p, s] = await Promise.all([get('/api/panel'), get('/api/state?board=' + view.board)]);
  if (!p.ok || !s.ok) return status((p.ok ? s : p).data.error, 'error');
  view.panel = p.data;
  view.state = s.data;
  await loadCodes();
  drawAll();
  $('save').addEventListener('click', () => save(false));
  $('quit').addEventListener('click', async () => {
    if (view.form) await view.form.flush();
    await editsDone;
    if (unsaved() && !window.confirm('The edits are not saved to ' + mainFile() + '. Quit without saving them?')) return;
    await post('/api/quit', {});
    document.body.classList.add('stopped');
    status('The editor has stopped; close this page.', 'stopped');
  });
  // Closing or leaving the page with edits not saved asks first.
  window.addEventListener('beforeunload', (e) => {
    if (!unsaved()) return;
    e.preventDefault();
    e.returnValue = '';
  });
  document.body.setAttribute('data-ready', 'yes');
  // Since the page's first request: what the browser test reports.
  document.body.setAttribute('data-ready-ms', String(Math.round(performance.now())));
  if (view.panel.learning) learn();
}

// Learning by pressing: each event the panel sends moves the modes on the
// drawing as it moves the panel's, and a control that formed a key is
// selected. The server answers each ask within a few seconds.
async function learn() {
  let after = 0;
  $('learning').textContent = 'Press a control on the panel (' + view.panel.learning + ').';
  while (!document.body.classList.contains('stopped')) {
    const r = await get('/api/presses?after=' + after).catch(() => null);
    if (!r || !r.ok) break;
    const events = r.data.events;
    if (!events.length) continue;
    after = events[events.length - 1].seq;
    const last = events[events.length - 1];
    const keyed = events.filter((e) => e.code !== null && e.action !== 'release').pop();
    Object.assign(view.modes, last.state);
    await loadCodes();
    drawAll();
    if (keyed) {
      $('learning').textContent = 'Pressed: ' + keyed.text + ' (Key' + keyed.code + ')';
      view.pick(keyed.control);
    } else if (view.selected !== null) {
      showControl(view.selected);
    }
  }
}

start();
