// velmora view: both ports live, their statistics, plots and parameters, through the view's
// HTTP API. Plain script, no libraries: it is compiled into the velmora program.
'use strict';

const token = document.querySelector('meta[name="velmora-token"]').content;
const PORTS = [0, 1];
const POLL_MS = 250;
// The simulated camera's keys, with a hint of their values.
const CAMERA_KEYS = [
  ['scene', ['', 'ramp', 'flat', 'web', 'file']], ['level', 'DN'], ['light', '0..1'],
  ['file', 'BMP/TIFF path'], ['depth', ['', '8', '10', '12', '14', '16']], ['readout', '0..11'],
  ['dsnu', 'DN'], ['prnu', '%'], ['falloff', '%'], ['noise', 'DN'], ['seed', 'N'],
  ['width', 'pixels'], ['speed', 'rows/s'],
];

const ports = [];  // per port: its elements and what it shows

// ---- HTTP ----

async function getJson(url) {
  const res = await fetch(url, { cache: 'no-store' });
  const body = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(errorText(body, res.status));
  return body;
}

// Every change is a POST with the page's token.
async function post(url, body, contentType = 'application/json') {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': contentType, 'X-Velmora-Token': token },
    body: contentType === 'application/json' ? JSON.stringify(body) : body,
  });
  return res;
}

function errorText(body, status) {
  const e = body && body.error;
  if (!e) return `HTTP ${status}`;
  const head = e.name ? `${e.name} (${e.code}): ` : '';
  return head + e.message + (e.detail ? ` (${e.detail})` : '');
}

function letter(port) { return String.fromCharCode(65 + port); }

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') node.className = v;
    else if (k === 'text') node.textContent = v;
    else node.setAttribute(k, v);
  }
  for (const c of children) node.append(c);
  return node;
}

function formatNumber(v) {
  if (typeof v !== 'number') return String(v);
  if (Number.isInteger(v)) return String(v);
  return Number(v.toPrecision(7)).toString();
}

// ---- plots on <canvas> ----

// series: [{values, color, label, max?}]; each series is drawn over the whole width, values
// from 0 (or opts.min) to its max (or opts.max). Bars when opts.bars.
function plot(canvas, series, opts = {}) {
  const ratio = window.devicePixelRatio || 1;
  const cssWidth = canvas.clientWidth || canvas.width;
  const cssHeight = canvas.clientHeight || canvas.height;
  if (canvas.width !== Math.round(cssWidth * ratio)) canvas.width = Math.round(cssWidth * ratio);
  if (canvas.height !== Math.round(cssHeight * ratio)) canvas.height = Math.round(cssHeight * ratio);
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, cssWidth, cssHeight);
  const left = 44, right = 8, top = 8, bottom = 18;
  const w = cssWidth - left - right, h = cssHeight - top - bottom;
  g.strokeStyle = '#343a42';
  g.fillStyle = '#9aa3ad';
  g.font = '11px system-ui, sans-serif';
  g.lineWidth = 1;
  for (let i = 0; i <= 4; i++) {
    const y = top + h * i / 4 + 0.5;
    g.beginPath(); g.moveTo(left, y); g.lineTo(left + w, y); g.stroke();
  }
  const first = series.find((s) => s.values && s.values.length);
  if (!first) {
    g.fillText(opts.empty || 'no data', left + 8, top + 16);
    return;
  }
  const min = opts.min ?? 0;
  const topOf = (s) => s.max ?? opts.max ?? Math.max(...s.values, min + 1);
  g.textAlign = 'right';
  g.fillText(formatNumber(topOf(first)), left - 4, top + 10);
  g.fillText(formatNumber(min), left - 4, top + h);
  g.textAlign = 'left';
  g.fillText('0', left, top + h + 14);
  g.textAlign = 'right';
  g.fillText(String(first.values.length - 1), left + w, top + h + 14);
  g.textAlign = 'left';
  let legendX = left + 8;
  for (const s of series) {
    const values = s.values || [];
    if (!values.length) continue;
    const max = topOf(s);
    const span = max - min || 1;
    const yOf = (v) => top + h - Math.max(0, Math.min(1, (v - min) / span)) * h;
    g.strokeStyle = g.fillStyle = s.color;
    const n = values.length;
    if (opts.bars) {
      const bw = w / n;
      for (let i = 0; i < n; i++) {
        const y = yOf(values[i]);
        g.fillRect(left + i * bw, y, Math.max(bw - 0.5, 0.5), top + h - y);
      }
    } else if (n > w) {
      // More points than pixels: each column shows the range of its points, reaching back to
      // the previous column's last point so that steps stay connected.
      for (let x = 0; x < w; x++) {
        const a = Math.floor(x * n / w), b = Math.max(a + 1, Math.floor((x + 1) * n / w));
        let lo = Infinity, hi = -Infinity;
        for (let i = Math.max(a - 1, 0); i < b; i++) { lo = Math.min(lo, values[i]); hi = Math.max(hi, values[i]); }
        g.fillRect(left + x, yOf(hi), 1, Math.max(1, yOf(lo) - yOf(hi)));
      }
    } else {
      g.beginPath();
      for (let i = 0; i < n; i++) {
        const x = left + (n === 1 ? 0 : i * w / (n - 1));
        if (i === 0) g.moveTo(x, yOf(values[i])); else g.lineTo(x, yOf(values[i]));
      }
      g.stroke();
    }
    if (s.label) {
      g.fillText(s.label, legendX, top + 12);
      legendX += g.measureText(s.label).width + 16;
    }
  }
}

// ---- one port ----

function buildPort(port) {
  const node = document.getElementById('port-template').content.firstElementChild.cloneNode(true);
  node.id = `port-${port}`;
  node.querySelector('h2').textContent = `Port ${letter(port)}`;
  document.getElementById('ports').append(node);
  const q = (sel) => node.querySelector(sel);
  const p = {
    port, node, q,
    image: q('canvas.image'),
    shownPicture: 0,
    frameSize: null,
    line: null,
    params: new Map(),  // name -> {row, editor, error, data}
    paramsLoaded: false,
  };
  ports[port] = p;

  q('button.run').addEventListener('click', async () => {
    const run = q('button.run').textContent === 'Start';
    const res = await post('/api/acquisition', { port, run });
    const body = await res.json().catch(() => ({}));
    q('[data-field=error]').textContent = res.ok ? '' : errorText(body, res.status);
    refreshState();
  });
  q('select.mode').addEventListener('change', () => { p.waterfall = null; p.shownPicture = 0; });
  q('input.line').addEventListener('change', () => {
    p.line = Math.max(0, parseInt(q('input.line').value, 10) || 0);
    refreshStats(p);
  });
  p.image.addEventListener('click', (ev) => {
    if (!p.frameSize || q('select.mode').value !== 'frame') return;
    const r = p.image.getBoundingClientRect();
    p.line = Math.floor((ev.clientY - r.top) / r.height * p.frameSize.height);
    q('input.line').value = p.line;
    refreshStats(p);
  });
  q('input.filter').addEventListener('input', () => filterParams(p));
  q('form.calibrate').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const out = q('form.calibrate .result');
    showResult(out, true, 'calibrating…');
    const frames = Number.parseInt(q('form.calibrate input').value, 10);
    const res = await post('/api/calibrate', { port, frames });
    const body = await res.json().catch(() => ({}));
    const spread = (u) => `${u.sigmaPercent.toFixed(2)} % (${u.sigmaLsb8.toFixed(2)} LSB of 8 bit)`;
    showResult(out, res.ok, res.ok
      ? `column spread of a grey field: ${spread(body.before)} before, ${spread(body.after)} after`
      : errorText(body, res.status));
    await Promise.all(ports.map((o) => Promise.all([refreshParams(o), refreshShading(o)])));
    refreshState();
  });

  const fields = q('.camera-fields');
  for (const [key, hint] of CAMERA_KEYS) {
    let input;
    if (Array.isArray(hint)) {
      input = el('select', { name: key });
      for (const v of hint) input.append(el('option', { value: v, text: v || '(as is)' }));
    } else {
      input = el('input', { name: key, type: 'text', placeholder: hint });
    }
    fields.append(el('label', {}, key, input));
  }
  fields.append(el('label', {}, 'more', el('input', { name: 'more', type: 'text', placeholder: 'key=value,...' })));
  q('form.camera').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const parts = [];
    for (const input of fields.querySelectorAll('input, select')) {
      const v = input.value.trim();
      if (!v) continue;
      parts.push(input.name === 'more' ? v : `${input.name}=${v}`);
    }
    const res = await post('/api/camera', { port, settings: parts.join(',') });
    const body = await res.json().catch(() => ({}));
    showResult(q('form.camera .result'), res.ok, res.ok ? 'applied' : errorText(body, res.status));
    if (res.ok) refreshState();
  });
  return p;
}

function showResult(node, good, text) {
  node.textContent = text;
  node.className = `result ${good ? 'good' : 'bad'}`;
}

function showStatus(p, s) {
  const q = p.q;
  q('[data-field=picture]').textContent = s.picture;
  q('[data-field=rate]').textContent = s.rate.toFixed(1);
  q('[data-field=lost]').textContent = s.lost;
  q('[data-field=skipped]').textContent = s.skipped;
  q('[data-field=overtriggered]').textContent = s.overtriggered;
  if (s.error) q('[data-field=error]').textContent = s.error;
  q('button.run').textContent = s.running ? 'Stop' : 'Start';
  p.running = s.running;
}

async function refreshFrame(p) {
  const res = await fetch(`/api/frame?port=${p.port}`, { cache: 'no-store' });
  if (!res.ok) return;
  const picture = Number(res.headers.get('X-Velmora-Picture'));
  const bitmap = await createImageBitmap(await res.blob());
  const c = p.image;
  const g = c.getContext('2d');
  if (p.q('select.mode').value === 'waterfall') {
    // New pictures enter at the top and push the older ones down.
    const rows = Math.min(bitmap.height * 3, 4096);
    if (c.width !== bitmap.width || c.height !== rows) {
      c.width = bitmap.width;
      c.height = rows;
      g.fillStyle = '#000';
      g.fillRect(0, 0, c.width, c.height);
    }
    g.drawImage(c, 0, bitmap.height);
    g.drawImage(bitmap, 0, 0);
  } else {
    if (c.width !== bitmap.width || c.height !== bitmap.height) {
      c.width = bitmap.width;
      c.height = bitmap.height;
    }
    g.drawImage(bitmap, 0, 0);
  }
  bitmap.close();
  c.dataset.picture = picture;
  p.shownPicture = picture;
}

async function refreshStats(p) {
  const line = p.line === null ? '' : `&line=${p.line}`;
  let s;
  try {
    s = await getJson(`/api/stats?port=${p.port}${line}`);
  } catch (e) {
    return;
  }
  const q = p.q;
  p.frameSize = { width: s.width, height: s.height };
  q('[data-stat=size]').textContent = `${s.width} × ${s.height} · ${s.bytesPerPixel * 8} bit`;
  q('[data-stat=min]').textContent = s.min;
  q('[data-stat=max]').textContent = s.max;
  q('[data-stat=mean]').textContent = s.mean.toFixed(2);
  q('[data-stat=mean]').dataset.value = s.mean;
  const lineInput = q('input.line');
  lineInput.max = s.height - 1;
  if (p.line === null && document.activeElement !== lineInput) lineInput.value = s.line;
  plot(q('canvas.profile'), [{ values: s.profile, color: '#5fb3ff', label: `line ${s.line}`, max: s.fullScale }]);
  plot(q('canvas.histogram'), [{ values: s.histogram, color: '#7bd88f', label: `0..${s.fullScale} in ${s.histogram.length} bins` }],
    { bars: true });
}

async function refreshLut(p) {
  let lut;
  try {
    lut = await getJson(`/api/lut?port=${p.port}`);
  } catch (e) {
    return;
  }
  const canvas = p.q('canvas.lut');
  const table = lut.table[0] || [];
  canvas.dataset.first = table.length ? table[0] : '';
  canvas.dataset.last = table.length ? table[table.length - 1] : '';
  const colours = ['#5fb3ff', '#ff7a6b', '#7bd88f'];
  plot(canvas, lut.table.map((t, i) => ({
    values: t, color: colours[i % 3], max: lut.fullScale,
    label: lut.table.length === 1 ? `table, outputs 0..${lut.fullScale}` : `channel ${i}`,
  })), { empty: 'no table download seen yet' });
}

async function refreshShading(p) {
  let s;
  try {
    s = await getJson(`/api/shading?port=${p.port}`);
  } catch (e) {
    return;
  }
  const note = p.q('.shading-note');
  const canvas = p.q('canvas.shading');
  if (!s.downloaded) {
    note.textContent = 'No coefficients downloaded since the view started: set the reference ' +
      'image names and "Load" (or "Clear") under Line Shading Correction.';
    plot(canvas, [], { empty: 'no coefficients' });
    return;
  }
  const maxGain = Math.max(1, ...s.gains) * 1.1;
  const maxOffset = Math.max(1 / 256, ...s.offsets) * 1.25;
  note.textContent = `${s.offsets.length} pixels, gain shift ${s.shift}`;
  plot(canvas, [
    { values: s.gains, color: '#7bd88f', label: `gain 0..${formatNumber(maxGain)}`, max: maxGain },
    { values: s.offsets, color: '#ff7a6b', label: `offset 0..${formatNumber(maxOffset)}`, max: maxOffset },
  ]);
}

// ---- the parameter tree ----

// A category path joins its levels with "/", and names may hold "/" themselves ("Digital I/O"):
// a category nests under the longest other category that is a prefix of it.
function categoryPaths(categories) {
  const paths = new Map();
  const pathOf = (c) => {
    if (paths.has(c)) return paths.get(c);
    let parent = '';
    for (const other of categories) {
      if (other.length > parent.length && c.startsWith(`${other}/`)) parent = other;
    }
    const path = parent ? [...pathOf(parent), c.slice(parent.length + 1)] : [c];
    paths.set(c, path);
    return path;
  };
  for (const c of categories) pathOf(c);
  return paths;
}

function limitsText(d) {
  if (d.limits) {
    const step = d.limits.step && d.limits.step !== 1 ? ` step ${formatNumber(d.limits.step)}` : '';
    return `${formatNumber(d.limits.min)}..${formatNumber(d.limits.max)}${step}`;
  }
  if (d.type === 'string' && d.fileFilter) return d.fileFilter;
  return '';
}

function makeEditor(p, d) {
  const access = d.access;
  if (d.type === 'custom') return el('output', { text: '(custom value)' });
  if (!access.write) return el('output');
  if (d.type === 'enum' && !access.read) {
    // Write-only enumerations are actions: one button per entry.
    const box = el('span');
    for (const e of d.entries) {
      const b = el('button', { type: 'button', text: e.name.trim() });
      b.addEventListener('click', () => setParameter(p, d.name, e.value));
      box.append(b);
    }
    return box;
  }
  if (d.type === 'enum') {
    const s = el('select');
    for (const e of d.entries) s.append(el('option', { value: String(e.value), text: e.name.trim() }));
    s.addEventListener('change', () => setParameter(p, d.name, Number(s.value)));
    return s;
  }
  const input = el('input', { type: d.type === 'string' ? 'text' : 'number' });
  if (d.type === 'double') input.step = 'any';
  input.addEventListener('change', () => {
    const entry = p.params.get(d.name);
    const type = entry.data.type;
    let value = input.value;
    if (type !== 'string') {
      value = type === 'double' ? Number(input.value) : Number.parseInt(input.value, 10);
      if (input.value.trim() === '' || !Number.isFinite(value)) {
        entry.error.textContent = `${d.name}: not a number`;
        return;
      }
    }
    setParameter(p, d.name, value);
  });
  return input;
}

function showValue(entry) {
  const d = entry.data, ed = entry.editor;
  const shown = d.value === null ? (d.access.read ? (d.readError ? d.readError.name : '-') : '') :
    d.type === 'enum' ? (d.valueName ? d.valueName.trim() : String(d.value)) : formatNumber(d.value);
  if (ed.tagName === 'OUTPUT') {
    if (d.type !== 'custom') ed.textContent = shown;
  } else if (ed.tagName === 'SELECT') {
    if (d.value !== null) ed.value = String(d.value);
  } else if (ed.tagName === 'INPUT' && document.activeElement !== ed) {
    ed.value = d.value === null ? '' : String(d.value);
    if (d.limits) {
      ed.min = d.limits.min;
      ed.max = d.limits.max;
      if (d.type !== 'double') ed.step = d.limits.step;
    }
  }
  entry.limits.textContent = [limitsText(d), d.unit].filter(Boolean).join(' ');
  entry.row.dataset.value = d.value === null ? '' : String(d.value);
}

function groupFor(container, path, groups) {
  let parent = container, key = '';
  for (const name of path) {
    key += `/${name}`;
    let g = groups.get(key);
    if (!g) {
      g = el('details', { open: '' }, el('summary', { text: name }));
      parent.append(g);
      groups.set(key, g);
    }
    parent = g;
  }
  return parent;
}

function renderParams(p, list) {
  const box = p.q('.params');
  box.textContent = '';
  p.params.clear();
  const groups = new Map();
  // Top-level categories by name; the parameters keep the applet's order inside each.
  const described = list.filter((d) => d.inTree && d.category);
  const others = list.filter((d) => !(d.inTree && d.category));
  const paths = categoryPaths([...new Set(described.map((d) => d.category))]);
  const tops = [...new Set([...paths.values()].map((path) => path[0]))].sort();
  for (const top of tops) groupFor(box, [top], groups);
  const place = (d, path) => {
    const editor = makeEditor(p, d);
    const limits = el('span', { class: 'limits' });
    const error = el('span', { class: 'param-error' });
    const label = el('label', { title: `${d.name} (id ${d.id}), ${accessText(d.access)}` },
      d.displayName, ' ', el('span', { class: 'fg', text: d.name }));
    const row = el('div', { class: 'param', 'data-param': d.name, 'data-type': d.type }, label, editor, limits, error);
    groupFor(box, path, groups).append(row);
    const entry = { row, editor, limits, error, data: d };
    p.params.set(d.name, entry);
    showValue(entry);
  };
  for (const d of described) place(d, paths.get(d.category));
  for (const d of others) place(d, ['Not in the description tree']);
  filterParams(p);
}

function accessText(a) {
  return a.write ? (a.read ? 'read/write' : 'write only') + (a.whileAcquiring ? ', also while acquiring' : '')
    : 'read only';
}

function filterParams(p) {
  const text = p.q('input.filter').value.trim().toLowerCase();
  for (const entry of p.params.values()) {
    const d = entry.data;
    const hit = !text || d.name.toLowerCase().includes(text) || d.displayName.toLowerCase().includes(text);
    entry.row.classList.toggle('hidden', !hit);
  }
}

async function refreshParams(p) {
  const list = await getJson(`/api/parameters?port=${p.port}`);
  const same = list.length === p.params.size && list.every((d) => p.params.has(d.name) &&
    p.params.get(d.name).data.type === d.type && p.params.get(d.name).data.access.bits === d.access.bits);
  if (!same) {
    renderParams(p, list);
    return;
  }
  for (const d of list) {
    const entry = p.params.get(d.name);
    entry.data = d;
    showValue(entry);
  }
}

async function setParameter(p, name, value) {
  const entry = p.params.get(name);
  entry.error.textContent = '';
  entry.row.classList.add('busy');
  const res = await post('/api/parameters', { port: p.port, name, value });
  const body = await res.json().catch(() => ({}));
  entry.row.classList.remove('busy');
  if (!res.ok) {
    // The refused field shows the value the port kept.
    if (entry.editor.tagName === 'INPUT' && body.value !== undefined) {
      entry.editor.value = body.value === null ? '' : String(body.value);
    }
    entry.error.textContent = `refused: ${errorText(body, res.status)}`;
  }
  if (body.warnings) entry.error.textContent += ` ${body.warnings.join('; ')}`;
  // Other values and limits may follow from the change.
  await Promise.all(ports.map((q) => refreshParams(q)));
  await Promise.all(ports.map((q) => Promise.all([refreshLut(q), refreshShading(q)])));
}

// ---- configuration, signals, the polling loop ----

async function saveConfig() {
  const status = document.getElementById('config-status');
  const res = await post('/api/config/save', {});
  if (!res.ok) {
    status.textContent = errorText(await res.json().catch(() => ({})), res.status);
    return;
  }
  const blob = await res.blob();
  const a = el('a', { href: URL.createObjectURL(blob), download: 'velmora.mcf' });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  status.textContent = `saved velmora.mcf (${blob.size} bytes)`;
}

async function loadConfig(file) {
  const status = document.getElementById('config-status');
  const res = await post('/api/config/load', await file.arrayBuffer(), 'application/octet-stream');
  const body = await res.json().catch(() => ({}));
  status.textContent = res.ok ? `loaded ${file.name}` : `${file.name}: ${errorText(body, res.status)}`;
  if (body.warnings) status.textContent += ` ${body.warnings.join('; ')}`;
  await Promise.all(ports.map((q) => Promise.all([refreshParams(q), refreshLut(q), refreshShading(q)])));
}

let lastState = null;

async function refreshState() {
  const s = await getJson('/api/state');
  lastState = s;
  document.getElementById('board').textContent = `simulated board ${s.board}`;
  document.getElementById('signals-applied').textContent = s.signals || 'none';
  for (const st of s.ports) {
    const p = ports[st.port];
    showStatus(p, st);
    p.q('.camera-applied').textContent = s.camera[st.port] || 'none';
  }
  return s;
}

async function poll() {
  try {
    const s = await refreshState();
    await Promise.all(s.ports.map(async (st) => {
      const p = ports[st.port];
      if (st.picture === p.shownPicture || st.picture === 0) return;
      await refreshFrame(p);
      await refreshStats(p);
    }));
  } catch (e) {
    // The server may be restarting; the next round tries again.
  }
  setTimeout(poll, POLL_MS);
}

async function start() {
  for (const port of PORTS) buildPort(port);
  document.getElementById('config-save').addEventListener('click', saveConfig);
  document.getElementById('config-load').addEventListener('change', (ev) => {
    const file = ev.target.files[0];
    if (file) loadConfig(file);
    ev.target.value = '';
  });
  document.getElementById('signals-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const input = ev.target.querySelector('input');
    const res = await post('/api/signals', { settings: input.value.trim() });
    const body = await res.json().catch(() => ({}));
    showResult(ev.target.querySelector('.result'), res.ok, res.ok ? 'applied' : errorText(body, res.status));
    if (res.ok) refreshState();
  });
  await Promise.all(ports.map((p) => Promise.all([refreshParams(p), refreshLut(p), refreshShading(p)])));
  document.body.dataset.ready = '1';
  poll();
}

start();
