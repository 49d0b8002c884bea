// The panel set drawn in SVG from the server's control table: the radio
// panel (selector, knob, step and submode buttons, display), the autopilot
// panel (selector, knob, button), the switch, the assignable buttons and the
// lamps of the LED word.
// Each control shows the key code it forms in the state set on the drawing
// and what the file binds to it.
const SVG = 'http://www.w3.org/2000/svg';

function el(name, attrs, parent, text) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  if (parent) parent.appendChild(e);
  return e;
}

// What a control shows: its code and binding, from the view's lookup.
// WIDTH (drawing units) is the room the binding has: what does not fit is
// cut with an ellipsis, the whole binding in the control's title.
function label(g, x, y, info, width) {
  el('text', { x, y, class: 'code', 'data-code': info.code }, g, info.code);
  const fits = Math.max(4, Math.floor(width / 6.4));
  const b = info.binding.length > fits ? info.binding.slice(0, fits - 1) + '…' : info.binding;
  el('text', { x, y: y + 14, class: 'binding' }, g, b);
}

function control(svg, view, n, shape, x, y, w, h, title) {
  const info = view.info(n);
  const g = el('g', {
    id: 'ctl-' + n,
    class: 'control ' + (info.code ? (info.count > 1 ? 'double' : info.count ? 'bound' : 'free') : 'inert') +
      (view.selected === n ? ' selected' : '') + (info.reload ? ' reload' : '') + (info.overlay ? ' overlay' : ''),
    'data-control': n,
    tabindex: 0,
    role: 'button',
  }, svg);
  el('title', {}, g, title + (info.code ? ' — key ' + info.code + ': ' + info.binding : '') +
    (info.overlay ? ' — ' + info.overlay : ''));
  // The whole control with its labels takes a click.
  if (shape === 'circle') el('rect', { x: x - w - 6, y: y - w - 2, width: 2 * w + 12, height: 2 * w + 30, class: 'hit' }, g);
  else el('rect', { x: x - 6, y: y - 2, width: w + 12, height: h + 30, class: 'hit' }, g);
  if (shape === 'circle') el('circle', { cx: x, cy: y, r: w }, g);
  else el('rect', { x, y, width: w, height: h, rx: 4 }, g);
  const cx = shape === 'circle' ? x : x + w / 2;
  const cy = shape === 'circle' ? y + w + 12 : y + h + 12;
  el('text', { x: cx, y: shape === 'circle' ? y + 4 : y + h / 2 + 4, class: 'name' }, g, view.short(n));
  if (info.code) label(g, cx, cy, info, shape === 'circle' ? 2 * w + 24 : w + 12);
  if (info.count > 1) el('text', { x: cx + (shape === 'circle' ? w : w / 2), y: shape === 'circle' ? y - w : y, class: 'twice' }, g, '×' + info.count);
  g.addEventListener('click', () => view.pick(n));
  g.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') view.pick(n); });
  return g;
}

// A selector's positions on an arc around (CX, CY); CURRENT is lit.
function selector(svg, names, idPrefix, cx, cy, r, current, onPick, from, to) {
  names.forEach((name, i) => {
    const a = (from + (to - from) * i / Math.max(1, names.length - 1)) * Math.PI / 180;
    const x = cx + r * Math.cos(a), y = cy + r * Math.sin(a);
    const g = el('g', { id: idPrefix + i, class: 'position' + (i === current ? ' on' : ''), tabindex: 0, role: 'button' }, svg);
    el('title', {}, g, name);
    el('rect', { x: Math.cos(a) >= 0 ? x - 7 : x - 75, y: y - 8, width: 82, height: 16, class: 'hit' }, g);
    el('circle', { cx: x, cy: y, r: 5 }, g);
    el('text', { x: x + (Math.cos(a) >= 0 ? 9 : -9), y: y + 4, class: 'pos ' + (Math.cos(a) >= 0 ? 'left' : 'right') }, g, name);
    g.addEventListener('click', () => onPick(i));
  });
  const a = (from + (to - from) * current / Math.max(1, names.length - 1)) * Math.PI / 180;
  el('line', { x1: cx, y1: cy, x2: cx + (r - 10) * Math.cos(a), y2: cy + (r - 10) * Math.sin(a), class: 'pointer' }, svg);
  el('circle', { cx, cy, r: 14, class: 'dial' }, svg);
}

// The lamps from the server's table: gear and flaps on the first row, the
// autopilot mode lamps on the second. With the custom indication, autopilot
// lamp k follows polled slot k: the lamp names the record that drives it and
// takes a click like a control.
function lamps(svg, view) {
  el('rect', { x: 10, y: 595, width: 960, height: 160, rx: 10, class: 'box' }, svg);
  el('text', { x: 24, y: 617, class: 'title' }, svg, 'Lamps');
  const slots = view.indication();
  const row = (group) => view.panel.lamps.filter((l) => l.group === group);
  const place = [];
  row('gear').forEach((l, i) => place.push([l, 80 + i * 110, 640]));
  row('flaps').forEach((l, i) => place.push([l, 540 + i * 70, 640]));
  row('autopilot').forEach((l, i) => place.push([l, 70 + i * 104, 700]));
  const apFirst = row('autopilot')[0].bit;
  for (const [l, x, y] of place) {
    const k = l.group === 'autopilot' ? l.bit - apFirst : -1;
    const slot = slots && k >= 0 ? slots[k] : null;
    const g = el('g', {
      id: 'lamp-' + l.bit,
      class: 'lamp ' + l.group + (slot ? (slot.sections.length ? ' driven' : ' free') : '') +
        (slot && view.selectedLamp === k ? ' selected' : ''),
      'data-bit': l.bit,
      'data-name': l.name,
    }, svg);
    el('title', {}, g, 'lamp bit ' + l.bit + ': ' + l.name);
    if (l.group === 'flaps' && !l.name.endsWith('moving')) el('rect', { x: x - 14, y: y - 6, width: 28, height: 12, rx: 2 }, g);
    else el('circle', { cx: x, cy: y, r: 8 }, g);
    // A long name on two lines: "gear down" over "(element 1)".
    const cut = l.name.indexOf(' (');
    el('text', { x, y: y + 20, class: 'lamp-name' }, g, cut > 0 ? l.name.slice(0, cut) : l.name);
    if (cut > 0) el('text', { x, y: y + 33, class: 'lamp-name' }, g, l.name.slice(cut + 1));
    if (slot) {
      const s = slot.sections;
      el('text', { x, y: y + 32, class: 'lamp-slot' }, g,
        'slot ' + k + ': ' + (s.length ? '[' + s[0].name + ']' + (s.length > 1 ? ' ×' + s.length : '') : 'free'));
      el('rect', { x: x - 50, y: y - 10, width: 100, height: 46, class: 'hit' }, g);
      g.setAttribute('tabindex', 0);
      g.setAttribute('role', 'button');
      g.addEventListener('click', () => view.pickLamp(k));
      g.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') view.pickLamp(k); });
    }
  }
}

export function drawPanel(host, view) {
  const { panel, modes } = view;
  const byRole = (role) => panel.controls.filter((c) => c.role === role).map((c) => c.number);
  host.textContent = '';
  const svg = el('svg', { viewBox: '0 0 980 765', id: 'panel-svg', role: 'img', 'aria-label': 'the panel set' }, host);

  // The radio panel.
  el('rect', { x: 10, y: 10, width: 470, height: 250, rx: 10, class: 'box' }, svg);
  el('text', { x: 24, y: 32, class: 'title' }, svg, 'Radio');
  // The displays as the plugin's display code composes them in this state
  // (sample values: the editor reads no simulator).
  const shown = view.codes.display || { radio: ['', ''], ap: [null, null] };
  const lcd = (x, y, lines, id) => {
    el('rect', { x, y, width: 220, height: 54, rx: 4, class: 'display' }, svg);
    el('title', {}, svg, 'what the display shows, with sample values');
    (lines || []).forEach((t, i) => el('text', { x: x + 12, y: y + 22 + i * 22, class: 'lcd', id: id + '-' + i }, svg,
      t === null ? '' : t.replace(/ /g, '\u00a0')));
  };
  lcd(230, 26, shown.radio, 'radio-display');
  selector(svg, panel.radio_positions, 'radio-pos-', 115, 150, 58, modes.radio, (i) => view.setMode('radio', i), 200, 520);
  const knob = byRole('radio_knob');
  control(svg, view, knob[0], 'circle', 250, 160, 26, 0, panel.controls[knob[0]].name);
  control(svg, view, knob[1], 'circle', 330, 160, 26, 0, panel.controls[knob[1]].name);
  control(svg, view, byRole('step')[0], 'rect', 380, 110, 80, 30, 'step button');
  control(svg, view, byRole('submode')[0], 'rect', 380, 180, 80, 30, 'submode button');

  // The autopilot panel.
  el('rect', { x: 500, y: 10, width: 470, height: 250, rx: 10, class: 'box' }, svg);
  el('text', { x: 514, y: 32, class: 'title' }, svg, 'Autopilot');
  selector(svg, panel.ap_positions, 'ap-pos-', 625, 150, 58, modes.ap, (i) => view.setMode('ap', i), 200, 520);
  const apKnob = byRole('ap_knob');
  control(svg, view, apKnob[0], 'circle', 750, 160, 26, 0, panel.controls[apKnob[0]].name);
  control(svg, view, apKnob[1], 'circle', 830, 160, 26, 0, panel.controls[apKnob[1]].name);
  control(svg, view, byRole('ap_key')[0], 'rect', 870, 100, 80, 30, 'autopilot button');
  lcd(720, 26, shown.ap, 'ap-display');

  // The switch and the buttons.
  el('rect', { x: 10, y: 275, width: 960, height: 305, rx: 10, class: 'box' }, svg);
  el('text', { x: 24, y: 297, class: 'title' }, svg, 'Buttons');
  el('text', { x: 820, y: 297, class: 'title' }, svg, 'Switch');
  for (let i = 0; i < panel.switch_positions; i++) {
    const g = el('g', { id: 'sw-pos-' + i, class: 'position' + (i === modes.switch ? ' on' : ''), tabindex: 0, role: 'button' }, svg);
    el('title', {}, g, 'switch position ' + i);
    el('rect', { x: 820 + i * 36, y: 306, width: 28, height: 22, rx: 3 }, g);
    el('text', { x: 834 + i * 36, y: 321, class: 'name' }, g, String(i));
    g.addEventListener('click', () => view.setMode('switch', i));
  }
  const buttons = panel.controls.filter((c) => c.role === 'plain' || c.role === 'switch').map((c) => c.number);
  buttons.forEach((n, i) => {
    const col = i % 12, row = Math.floor(i / 12);
    control(svg, view, n, 'rect', 24 + col * 66, 312 + row * 66, 52, 30, panel.controls[n].name);
  });
  lamps(svg, view);
}
