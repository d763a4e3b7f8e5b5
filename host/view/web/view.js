// velmora view: both ports live, pushed by the server over a WebSocket as raw pictures, drawn
// at the camera's rate with exact values under the cursor; statistics, plots and parameters
// through the view's HTTP API. Plain script, no libraries: it is compiled into the program.
'use strict';

const token = document.querySelector('meta[name="velmora-token"]').content;
const PORTS = [0, 1];
const PICTURE_MAGIC = 0x31464d56;  // 'VMF1', see streaming.h
const HEADER_BYTES = 32;
// Statistics and plots follow the pictures at most this often; the picture itself every time.
const STATS_MS = 250;
// Without any message for this long the server counts as gone (it sends state every 250 ms).
const SILENCE_MS = 1500;
const WATERFALL_ROWS = 3072;
// The simulated camera's keys, with a hint of their values.
const CAMERA_KEYS = [
  ['scene', ['', 'ramp', 'flat', 'web', 'file']], ['level', 'DN'], ['light', '0..1'],
  ['file', 'BMP/TIFF path'], ['depth', ['', '8', '10', '12', '14', '16']], ['readout', '0..11, 30..35'],
  ['dsnu', 'DN'], ['prnu', '%'], ['falloff', '%'], ['noise', 'DN'], ['seed', 'N'],
  ['width', 'pixels'], ['speed', 'rows/s'],
];

const ports = [];  // per port: its elements and what it shows
let online = false;
let lastState = null;

// ---- HTTP ----

async function getJson(url) {
  const res = await fetch(url, { cache: 'no-store' });
  const body = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(errorText(body, res.status));
  return body;
}

// Every change is a POST with the page's token. Offline, nothing is sent: the answer says so.
async function post(url, body, contentType = 'application/json') {
  const unreachable = {
    ok: false, status: 0,
    json: async () => ({ error: { message: 'the view\'s server cannot be reached' } }),
    blob: async () => new Blob(),
  };
  if (!online) return unreachable;
  try {
    return await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': contentType, 'X-Velmora-Token': token },
      body: contentType === 'application/json' ? JSON.stringify(body) : body,
    });
  } catch (e) {
    return unreachable;
  }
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

function showResult(node, good, text) {
  node.textContent = text;
  node.className = `result ${good ? 'good' : 'bad'}`;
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

// ---- one port: the picture on the left, its plots, parameters and tools on the side ----

function buildPort(port) {
  const view = document.getElementById('port-template').content.firstElementChild.cloneNode(true);
  view.id = `port-${port}`;
  view.querySelector('h2').textContent = `Port ${letter(port)}`;
  document.getElementById('ports').append(view);
  const side = document.getElementById('side-template').content.firstElementChild.cloneNode(true);
  side.id = `side-${port}`;
  side.hidden = port !== 0;
  document.getElementById('sides').append(side);
  const v = (sel) => view.querySelector(sel);
  const q = (sel) => side.querySelector(sel);
  const image = v('canvas.image');
  image.dataset.velmoraPicture = letter(port);
  v('[data-field=drawn]').dataset.velmoraDrawRate = letter(port);
  v('.pixel').dataset.velmoraPixel = letter(port);
  for (const a of view.querySelectorAll('a.snap')) a.href = `/api/snapshot?port=${port}&format=${a.dataset.format}`;
  const p = {
    port, view, side, v, q, image,
    g: image.getContext('2d'),
    frame: null,          // the last picture drawn: {width, height, bytesPerPixel, fullScale, picture, data}
    waterfall: null,      // {imageData, frames (newest first), rows}
    lastPicture: 0,
    drawSkipped: 0,
    waterfallDropped: 0,
    draws: [],            // times of the draws of the last second
    statsAt: 0,
    line: null,           // the profiled line; null: the middle
    cursor: null,         // picture pixel under the mouse
    roi: null,            // {x0, y0, x1, y1} in picture pixels, inclusive
    zoom: { scale: 1, x: 0, y: 0, fit: true },
    params: new Map(),    // name -> {row, editor, error, data}
  };
  ports[port] = p;

  v('button.run').addEventListener('click', async () => {
    const run = v('button.run').textContent === 'Start';
    const res = await post('/api/acquisition', { port, run });
    const body = await res.json().catch(() => ({}));
    v('[data-field=error]').textContent = res.ok ? '' : errorText(body, res.status);
  });
  v('select.mode').addEventListener('change', () => {
    p.waterfall = null;
    p.waterfallDropped = 0;
    v('[data-field=dropped]').textContent = '';
    p.zoom.fit = true;
    if (p.frame) draw(p, p.frame);
  });
  v('button.fit').addEventListener('click', () => { p.zoom.fit = true; applyZoom(p); });
  v('button.one').addEventListener('click', () => zoomTo(p, 1));
  q('input.line').addEventListener('change', () => {
    p.line = Math.max(0, parseInt(q('input.line').value, 10) || 0);
    updateStats(p, true);
  });
  q('input.filter').addEventListener('input', () => filterParams(p));
  wirePointer(p);
  wireCalibrate(p);
  wireRecord(p);
  wireCamera(p);
  return p;
}

function wireCalibrate(p) {
  const q = p.q;
  q('form.calibrate').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const out = q('form.calibrate .result');
    showResult(out, true, 'calibrating…');
    const frames = Number.parseInt(q('form.calibrate input').value, 10);
    const res = await post('/api/calibrate', { port: p.port, frames });
    const body = await res.json().catch(() => ({}));
    const spread = (u) => `${u.sigmaPercent.toFixed(2)} % (${u.sigmaLsb8.toFixed(2)} LSB of 8 bit)`;
    showResult(out, res.ok, res.ok
      ? `column spread of a grey field: ${spread(body.before)} before, ${spread(body.after)} after`
      : errorText(body, res.status));
  });
}

function wireRecord(p) {
  const form = p.q('form.record');
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const out = form.querySelector('.result');
    const res = await post('/api/record', {
      port: p.port,
      frames: Number.parseInt(form.elements.frames.value, 10),
      format: form.elements.format.value,
      folder: form.elements.folder.value.trim(),
    });
    const body = await res.json().catch(() => ({}));
    showResult(out, res.ok, res.ok ? `recording into ${body.folder}` : errorText(body, res.status));
  });
}

function wireCamera(p) {
  const q = p.q;
  const fields = q('.camera-fields');
  for (const [key, hint] of CAMERA_KEYS) {
    let input;
    if (Array.isArray(hint)) {
      input = el('select', { name: key });
      for (const value of hint) input.append(el('option', { value, text: value || '(as is)' }));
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
      const value = input.value.trim();
      if (!value) continue;
      parts.push(input.name === 'more' ? value : `${input.name}=${value}`);
    }
    const res = await post('/api/camera', { port: p.port, settings: parts.join(',') });
    const body = await res.json().catch(() => ({}));
    showResult(q('form.camera .result'), res.ok, res.ok ? 'applied' : errorText(body, res.status));
  });
}

// ---- zoom, pan, the pixel under the cursor, the profiled line, the ROI ----

function applyZoom(p) {
  const box = p.v('.viewport');
  const c = p.image;
  const z = p.zoom;
  if (z.fit) {
    z.scale = Math.min(box.clientWidth / c.width, box.clientHeight / c.height) || 1;
    z.x = (box.clientWidth - c.width * z.scale) / 2;
    z.y = (box.clientHeight - c.height * z.scale) / 2;
  }
  p.v('.stage').style.transform = `translate(${z.x}px, ${z.y}px) scale(${z.scale})`;
  // Enlarged pixels stay sharp squares; a reduced picture takes the browser's fast path.
  p.image.style.imageRendering = z.scale >= 1 ? 'pixelated' : 'auto';
  p.v('.zoom').textContent = z.fit ? `fit ${Math.round(z.scale * 100)} %` : `${Math.round(z.scale * 100)} %`;
  // Lines a screen pixel thick at any zoom.
  p.v('.marker').style.height = `${Math.max(1, 1 / z.scale)}px`;
  p.v('.roi').style.outlineWidth = `${Math.max(1, 1 / z.scale)}px`;
  showMarker(p);
  showRoi(p);
}

// Scale about a point of the box (its centre by default).
function zoomTo(p, scale, at) {
  const box = p.v('.viewport');
  const z = p.zoom;
  const ax = at ? at.x : box.clientWidth / 2, ay = at ? at.y : box.clientHeight / 2;
  const next = Math.min(64, Math.max(0.02, scale));
  z.x = ax - (ax - z.x) * next / z.scale;
  z.y = ay - (ay - z.y) * next / z.scale;
  z.scale = next;
  z.fit = false;
  applyZoom(p);
}

// The picture pixel under a mouse event, or null outside the picture.
function pixelAt(p, ev) {
  const r = p.image.getBoundingClientRect();
  const x = Math.floor((ev.clientX - r.left) / r.width * p.image.width);
  const y = Math.floor((ev.clientY - r.top) / r.height * p.image.height);
  if (x < 0 || y < 0 || x >= p.image.width || y >= p.image.height) return null;
  return { x, y };
}

function wirePointer(p) {
  const box = p.v('.viewport');
  let drag = null;
  box.addEventListener('wheel', (ev) => {
    ev.preventDefault();
    const r = box.getBoundingClientRect();
    zoomTo(p, p.zoom.scale * (ev.deltaY < 0 ? 1.25 : 0.8), { x: ev.clientX - r.left, y: ev.clientY - r.top });
  }, { passive: false });
  box.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0) return;
    ev.preventDefault();
    const at = pixelAt(p, ev);
    drag = { x: ev.clientX, y: ev.clientY, zx: p.zoom.x, zy: p.zoom.y, moved: false,
      roi: ev.shiftKey && at ? at : null };
  });
  window.addEventListener('mousemove', (ev) => {
    if (drag) {
      if (Math.abs(ev.clientX - drag.x) + Math.abs(ev.clientY - drag.y) > 3) drag.moved = true;
      if (drag.roi) {
        const at = pixelAt(p, ev) || clampPixel(p, ev);
        p.roi = { x0: Math.min(drag.roi.x, at.x), y0: Math.min(drag.roi.y, at.y),
          x1: Math.max(drag.roi.x, at.x), y1: Math.max(drag.roi.y, at.y) };
        showRoi(p);
        showRoiStats(p);
      } else if (drag.moved) {
        p.zoom.x = drag.zx + ev.clientX - drag.x;
        p.zoom.y = drag.zy + ev.clientY - drag.y;
        p.zoom.fit = false;
        applyZoom(p);
      }
    }
    if (ev.target === p.image || box.contains(ev.target)) {
      p.cursor = pixelAt(p, ev);
      showPixel(p);
    }
  });
  window.addEventListener('mouseup', (ev) => {
    if (!drag) return;
    const click = !drag.moved && !drag.roi;
    drag = null;
    if (!click) return;
    const at = pixelAt(p, ev);
    if (at && p.frame) {
      p.line = p.waterfall ? at.y % p.frame.height : at.y;
      p.q('input.line').value = p.line;
      updateStats(p, true);
    }
  });
  box.addEventListener('mouseleave', () => {
    p.cursor = null;
    showPixel(p);
  });
  new ResizeObserver(() => applyZoom(p)).observe(box);
}

function clampPixel(p, ev) {
  const r = p.image.getBoundingClientRect();
  const x = Math.floor((ev.clientX - r.left) / r.width * p.image.width);
  const y = Math.floor((ev.clientY - r.top) / r.height * p.image.height);
  return { x: Math.min(Math.max(x, 0), p.image.width - 1), y: Math.min(Math.max(y, 0), p.image.height - 1) };
}

// The picture and row that a canvas row shows: in a waterfall, one of the stacked pictures.
function sourceOf(p, y) {
  if (!p.waterfall) return p.frame ? { frame: p.frame, y } : null;
  const f = p.waterfall.frames[Math.floor(y / p.waterfall.height)];
  return f ? { frame: f, y: y % p.waterfall.height } : null;
}

function showPixel(p) {
  const out = p.v('.pixel');
  const at = p.cursor;
  const src = at && sourceOf(p, at.y);
  if (!src || at.x >= src.frame.width) {
    out.textContent = 'x=- y=- value=-';
    return;
  }
  const value = src.frame.data[src.y * src.frame.width + at.x];
  const picture = p.waterfall ? ` (picture ${src.frame.picture})` : '';
  out.textContent = `x=${at.x} y=${src.y} value=${value}${picture}`;
}

function showMarker(p) {
  const marker = p.v('.marker');
  const f = p.frame;
  if (!f || p.waterfall) {
    marker.hidden = true;
    return;
  }
  const line = Math.min(p.line ?? Math.floor(f.height / 2), f.height - 1);
  marker.hidden = false;
  marker.style.top = `${line}px`;
  marker.style.width = `${f.width}px`;
}

function showRoi(p) {
  const box = p.v('.roi');
  const r = p.roi;
  if (!r || p.waterfall) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  Object.assign(box.style, { left: `${r.x0}px`, top: `${r.y0}px`,
    width: `${r.x1 - r.x0 + 1}px`, height: `${r.y1 - r.y0 + 1}px` });
}

function showRoiStats(p) {
  const out = p.v('.roi-stats');
  const f = p.frame, r = p.roi;
  if (!f || !r || p.waterfall) return;
  const x1 = Math.min(r.x1, f.width - 1), y1 = Math.min(r.y1, f.height - 1);
  let n = 0, sum = 0, sq = 0, min = Infinity, max = -Infinity;
  for (let y = r.y0; y <= y1; y++) {
    const row = y * f.width;
    for (let x = r.x0; x <= x1; x++) {
      const value = f.data[row + x];
      n++; sum += value; sq += value * value;
      if (value < min) min = value;
      if (value > max) max = value;
    }
  }
  if (!n) return;
  const mean = sum / n;
  const sd = Math.sqrt(Math.max(0, sq / n - mean * mean));
  out.textContent = `ROI ${r.x0},${r.y0}–${x1},${y1}: n=${n} min=${min} max=${max} mean=${mean.toFixed(2)} σ=${sd.toFixed(2)}`;
  out.dataset.mean = mean;
}

// ---- drawing ----

const greyTables = new Map();

// Sample value -> opaque grey pixel (RGBA as one little-endian word); full scale is white,
// anything above it too.
function greyTable(bytesPerPixel, fullScale) {
  const key = `${bytesPerPixel}/${fullScale}`;
  let t = greyTables.get(key);
  if (!t) {
    t = new Uint32Array(bytesPerPixel === 2 ? 65536 : 256);
    for (let i = 0; i < t.length; i++) {
      const g = Math.round(Math.min(i, fullScale) * 255 / Math.max(fullScale, 1));
      t[i] = 0xff000000 | (g << 16) | (g << 8) | g;
    }
    greyTables.set(key, t);
  }
  return t;
}

function parsePicture(buffer) {
  if (buffer.byteLength < HEADER_BYTES) return null;
  const h = new Uint32Array(buffer, 0, 8);
  if (h[0] !== PICTURE_MAGIC || h[1] > 1) return null;
  const [width, height, bytesPerPixel] = [h[2], h[3], h[4]];
  const n = width * height;
  if (buffer.byteLength < HEADER_BYTES + n * bytesPerPixel) return null;
  // The samples come little-endian, as the typed arrays read them on every host a browser runs on.
  const data = bytesPerPixel === 2 ? new Uint16Array(buffer, HEADER_BYTES, n) : new Uint8Array(buffer, HEADER_BYTES, n);
  return { port: h[1], width, height, bytesPerPixel, fullScale: h[5], picture: h[6] + h[7] * 2 ** 32, data };
}

function draw(p, f) {
  const mode = p.v('select.mode').value;
  const c = p.image;
  const table = greyTable(f.bytesPerPixel, f.fullScale);
  if (mode === 'waterfall') {
    // Every picture received is stacked under the previous one at its own rows: no scaling,
    // so no seams; pictures the camera delivered in between are counted as not received.
    let w = p.waterfall;
    const rows = f.height * Math.max(1, Math.floor(WATERFALL_ROWS / f.height));
    if (!w || w.width !== f.width || w.height !== f.height) {
      c.width = f.width;
      c.height = rows;
      w = p.waterfall = { width: f.width, height: f.height, rows,
        imageData: p.g.createImageData(f.width, rows), frames: [] };
      new Uint32Array(w.imageData.data.buffer).fill(0xff000000);
      p.zoom.fit = true;
    } else if (p.lastPicture && f.picture > p.lastPicture + 1) {
      p.waterfallDropped += f.picture - p.lastPicture - 1;
      p.v('[data-field=dropped]').textContent = `· waterfall: ${p.waterfallDropped} pictures not received`;
    }
    const out = new Uint32Array(w.imageData.data.buffer);
    const n = f.width * f.height;
    out.copyWithin(n, 0, out.length - n);
    for (let i = 0; i < n; i++) out[i] = table[f.data[i]];
    w.frames.unshift(f);
    w.frames.length = Math.min(w.frames.length, rows / f.height);
    p.g.putImageData(w.imageData, 0, 0);
  } else {
    p.waterfall = null;
    if (c.width !== f.width || c.height !== f.height || !p.imageData) {
      c.width = f.width;
      c.height = f.height;
      p.imageData = p.g.createImageData(f.width, f.height);
      p.zoom.fit = true;
    }
    const out = new Uint32Array(p.imageData.data.buffer);
    for (let i = 0; i < out.length; i++) out[i] = table[f.data[i]];
    p.g.putImageData(p.imageData, 0, 0);
  }
  if (p.zoom.fit) applyZoom(p);
  if (p.lastPicture && f.picture > p.lastPicture + 1) p.drawSkipped += f.picture - p.lastPicture - 1;
  p.lastPicture = f.picture;
  p.frame = f;
  c.dataset.picture = f.picture;
  const now = performance.now();
  p.draws.push(now);
  while (p.draws.length && now - p.draws[0] > 1000) p.draws.shift();
  showPixel(p);
  updateStats(p, false);
}

function showDrawRate(p) {
  const now = performance.now();
  while (p.draws.length && now - p.draws[0] > 1000) p.draws.shift();
  const rate = p.draws.length >= 2 ? (p.draws.length - 1) * 1000 / Math.max(now - p.draws[0], 1) : 0;
  const out = p.v('[data-field=drawn]');
  out.textContent = rate.toFixed(1);
  out.dataset.value = rate;
  p.v('[data-field=drawSkipped]').textContent = p.drawSkipped;
}

// Statistics, histogram and profile of the last picture, from its raw samples.
function updateStats(p, now) {
  const f = p.frame;
  if (!f) return;
  const t = performance.now();
  if (!now && t - p.statsAt < STATS_MS) return;
  p.statsAt = t;
  const bins = 256;
  const histogram = new Array(bins).fill(0);
  const span = f.fullScale + 1;
  let min = Infinity, max = -Infinity, sum = 0;
  const d = f.data;
  for (let i = 0; i < d.length; i++) {
    const value = d[i];
    if (value < min) min = value;
    if (value > max) max = value;
    sum += value;
    histogram[Math.min(Math.floor(value * bins / span), bins - 1)]++;
  }
  const mean = sum / d.length;
  const v = p.v, q = p.q;
  v('[data-stat=size]').textContent = `${f.width} × ${f.height} · ${f.bytesPerPixel * 8} bit`;
  v('[data-stat=min]').textContent = min;
  v('[data-stat=max]').textContent = max;
  v('[data-stat=mean]').textContent = mean.toFixed(2);
  v('[data-stat=mean]').dataset.value = mean;
  const line = Math.min(p.line ?? Math.floor(f.height / 2), f.height - 1);
  const lineInput = q('input.line');
  lineInput.max = f.height - 1;
  if (document.activeElement !== lineInput) lineInput.value = line;
  const profile = Array.from(d.subarray(line * f.width, (line + 1) * f.width));
  plot(q('canvas.profile'), [{ values: profile, color: '#5fb3ff', label: `line ${line}`, max: f.fullScale }]);
  plot(q('canvas.histogram'), [{ values: histogram, color: '#7bd88f', label: `0..${f.fullScale} in ${bins} bins` }],
    { bars: true });
  showMarker(p);
  showRoiStats(p);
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
  // Other values and limits may follow from the change (other tabs hear of it by the state).
  await refreshAll();
}

// ---- configuration ----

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
  await refreshAll();
}

// ---- state from the server: counters, settings, jobs; a new revision re-reads the rest ----

function showState(s) {
  lastState = s;
  document.getElementById('board').textContent = `simulated board ${s.board}`;
  document.getElementById('signals-applied').textContent = s.signals || 'none';
  for (const st of s.ports) {
    const p = ports[st.port];
    const v = p.v;
    v('[data-field=picture]').textContent = st.picture;
    v('[data-field=rate]').textContent = st.rate.toFixed(1);
    v('[data-field=lost]').textContent = st.lost;
    v('[data-field=overtriggered]').textContent = st.overtriggered;
    // A refused start keeps its message until the port runs again.
    if (st.error || st.running) v('[data-field=error]').textContent = st.error;
    v('button.run').textContent = st.running ? 'Stop' : 'Start';
    p.q('.camera-applied').textContent = s.camera[st.port] || 'none';
    p.q('.files-note').textContent = s.files
      ? `File names must lie inside ${s.files}.`
      : 'File names are refused: the view was started without --files DIR.';
    const job = s.job && s.job.port === st.port ? s.job : null;
    v('[data-field=job]').textContent = job && job.running ? jobText(job) : '';
    if (job && job.kind === 'record') {
      const out = p.q('form.record .result');
      showResult(out, !job.error, job.error ? `recording failed: ${job.error}` : jobText(job));
    }
    if (job && job.kind === 'calibrate' && job.running) showResult(p.q('form.calibrate .result'), true, jobText(job));
  }
  for (const p of ports) showDrawRate(p);
  if (s.revision !== refresher.revision) {
    refresher.revision = s.revision;
    refreshAll();
  }
}

function jobText(job) {
  const seconds = `${Math.round(job.seconds)} s`;
  if (job.kind === 'calibrate') return job.running ? `calibrating… ${seconds}` : `calibrated in ${seconds}`;
  const count = `${job.done} of ${job.requested} pictures`;
  return job.running ? `recording… ${count}` : `recorded ${count} into ${job.folder} in ${seconds}`;
}

// Parameters, tables and coefficients of both ports; one round at a time, the last request wins.
const refresher = { revision: null, running: false, again: false };
async function refreshAll() {
  if (refresher.running) {
    refresher.again = true;
    return;
  }
  refresher.running = true;
  do {
    refresher.again = false;
    try {
      await Promise.all(ports.map((p) => Promise.all([refreshParams(p), refreshLut(p), refreshShading(p)])));
    } catch (e) {
      // Offline or busy: the next state message brings the next chance.
    }
  } while (refresher.again);
  refresher.running = false;
}

// ---- the push connection: pictures and state; its silence is the offline banner ----

function setOnline(value) {
  online = value;
  document.querySelector('[data-velmora-offline]').hidden = value;
  document.body.classList.toggle('offline', !value);
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  const socket = new WebSocket(`${scheme}://${location.host}/api/stream`);
  socket.binaryType = 'arraybuffer';
  let heard = performance.now();
  let closed = false;
  const watchdog = setInterval(() => {
    if (performance.now() - heard > SILENCE_MS) finish();
  }, 250);
  function finish() {
    if (closed) return;
    closed = true;
    clearInterval(watchdog);
    setOnline(false);
    try { socket.close(); } catch (e) { /* already gone */ }
    setTimeout(connect, 1000);
  }
  socket.onmessage = (ev) => {
    heard = performance.now();
    if (typeof ev.data === 'string') {
      if (!online) setOnline(true);
      showState(JSON.parse(ev.data));
      return;
    }
    const f = parsePicture(ev.data);
    if (!f) return;
    draw(ports[f.port], f);
    // Drawn: the server may send this port's next picture.
    socket.send(`drawn ${f.port}`);
  };
  socket.onclose = finish;
  socket.onerror = finish;
}

// ---- the side panel's tabs ----

function wireTabs() {
  const buttons = document.querySelectorAll('.tabs button');
  for (const b of buttons) {
    b.addEventListener('click', () => {
      for (const other of buttons) other.classList.toggle('active', other === b);
      for (const p of ports) p.side.hidden = b.dataset.tab !== String(p.port);
      document.getElementById('signals').hidden = b.dataset.tab !== 'signals';
      for (const p of ports) if (p.frame) updateStats(p, true);
    });
  }
}

async function start() {
  for (const port of PORTS) buildPort(port);
  wireTabs();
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
  });
  try {
    await Promise.all(ports.map((p) => Promise.all([refreshParams(p), refreshLut(p), refreshShading(p)])));
  } catch (e) {
    // The stream's state brings them once the server answers.
  }
  document.body.dataset.ready = '1';
  connect();
}

start();
