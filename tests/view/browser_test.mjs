// velmora view in a real browser: Debian's chromium, driven headless by playwright-core, at
// 1366 × 768.
// Usage: node browser_test.mjs PATH/TO/velmora            the test
//        node browser_test.mjs PATH/TO/velmora --screenshot FILE   only the README's picture
// Exit 77 (skipped) when chromium or the installed node_modules are missing.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const CHROMIUM = '/usr/bin/chromium';
const SKIP = 77;
const STEP_TIMEOUT = 20000;
const VIEWPORT = { width: 1366, height: 768 };

const args = process.argv.slice(2);
const velmora = args[0];
const shotAt = args.indexOf('--screenshot');
const screenshot = shotAt >= 0 ? path.resolve(args[shotAt + 1]) : null;

if (!velmora || !existsSync(velmora)) {
  console.error('usage: node browser_test.mjs PATH/TO/velmora [--screenshot FILE]');
  process.exit(2);
}
if (!existsSync(CHROMIUM)) {
  console.log(`skipped: ${CHROMIUM} is not installed`);
  process.exit(SKIP);
}
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (e) {
  console.log('skipped: playwright-core is not installed (scripts/install-deps runs npm ci in tests/view)');
  process.exit(SKIP);
}

let passed = 0;
let failed = 0;
async function step(name, body) {
  try {
    await body();
    passed += 1;
    console.log(`ok: ${name}`);
  } catch (e) {
    failed += 1;
    console.log(`FAILED: ${name}\n  ${String(e.message || e).split('\n').join('\n  ')}`);
    throw e;
  }
}

function check(ok, message) {
  if (!ok) throw new Error(message);
}

// The server on a free loopback port; its first line names the URL with the launch token.
function startServer(extra) {
  const child = spawn(velmora, ['view', '--listen', '127.0.0.1:0', ...extra], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL from velmora view:\n${output}`)), STEP_TIMEOUT);
    const take = (chunk) => {
      output += chunk;
      const m = output.match(/^velmora: view at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/m);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
    child.on('exit', (code) => reject(new Error(`velmora view exited (${code}):\n${output}`)));
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, url, exited, output: () => output };
}

// ---- image files read back in the page's terms ----

// Binary PGM: header tokens, then samples (two bytes big-endian above 255).
function parsePgm(bytes) {
  let at = 0;
  const tokens = [];
  while (tokens.length < 4) {
    while (/\s/.test(String.fromCharCode(bytes[at]))) at++;
    if (bytes[at] === 0x23) { while (bytes[at] !== 0x0a) at++; continue; }
    let t = '';
    while (!/\s/.test(String.fromCharCode(bytes[at]))) t += String.fromCharCode(bytes[at++]);
    tokens.push(t);
  }
  at++;
  check(tokens[0] === 'P5', `not a binary PGM: ${tokens[0]}`);
  const [width, height, maxval] = tokens.slice(1).map(Number);
  const wide = maxval > 255;
  const value = (x, y) => {
    const i = y * width + x;
    return wide ? bytes[at + 2 * i] * 256 + bytes[at + 2 * i + 1] : bytes[at + i];
  };
  return { width, height, maxval, value };
}

// The first IFD's tags that say what a TIFF holds.
function parseTiff(bytes) {
  const b = Buffer.from(bytes);
  const order = b.toString('latin1', 0, 2);
  check(order === 'II' || order === 'MM', `no TIFF byte order mark: ${JSON.stringify(order)}`);
  const le = order === 'II';
  const u16 = (o) => (le ? b.readUInt16LE(o) : b.readUInt16BE(o));
  const u32 = (o) => (le ? b.readUInt32LE(o) : b.readUInt32BE(o));
  check(u16(2) === 42, `TIFF magic ${u16(2)}`);
  const ifd = u32(4);
  const tags = {};
  for (let i = 0, n = u16(ifd); i < n; i++) {
    const e = ifd + 2 + 12 * i;
    const type = u16(e + 2);
    tags[u16(e)] = type === 3 ? u16(e + 8) : u32(e + 8);
  }
  return { width: tags[256], height: tags[257], bitsPerSample: tags[258], samplesPerPixel: tags[277] ?? 1 };
}

const profile = mkdtempSync(path.join(tmpdir(), 'velmora-chromium-'));
const files = mkdtempSync(path.join(tmpdir(), 'velmora-files-'));
// The camera of a 128-line picture delivers 39 pictures a second (paced).
const server = startServer(screenshot ? ['--files', files] : ['--files', files, '-s', 'FG_HEIGHT=128']);
let context;
const pageErrors = [];
try {
  const url = await server.url;
  const base = url.replace(/\?token=.*$/, '');
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    acceptDownloads: true,
    viewport: VIEWPORT,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  context.setDefaultTimeout(STEP_TIMEOUT);
  const page = context.pages()[0] || await context.newPage();
  const watch = (pg) => {
    pg.on('pageerror', (e) => pageErrors.push(String(e)));
    // Refusals are 4xx answers by design; chromium logs each as a failed resource.
    pg.on('console', (m) => {
      if (m.type() === 'error' && !m.text().startsWith('Failed to load resource') &&
          !m.text().includes('WebSocket connection')) pageErrors.push(m.text());
    });
  };
  watch(page);

  const view = (n, sel) => page.locator(`#port-${n} ${sel}`);
  const side = (n, sel) => page.locator(`#side-${n} ${sel}`);
  const param = (n, name) => side(n, `[data-param="${name}"]`);
  const picture = async (n) => Number(await view(n, 'canvas.image').getAttribute('data-picture'));
  const tab = (name) => page.click(`.tabs button[data-tab="${name}"]`);
  // A change through the API as the page makes it: with its token.
  const api = (pg, url, body) => pg.evaluate(async ([u, b]) => {
    const token = document.querySelector('meta[name="velmora-token"]').content;
    const res = await fetch(u, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Velmora-Token': token }, body: JSON.stringify(b) });
    return { status: res.status, body: await res.json().catch(() => null) };
  }, [url, body]);
  const fetchBytes = (url) => page.evaluate(async (u) => {
    const res = await fetch(u);
    return { status: res.status, picture: res.headers.get('X-Velmora-Picture'), bytes: Array.from(new Uint8Array(await res.arrayBuffer())) };
  }, url);

  await step('the launch link opens the page, which then holds no launch token', async () => {
    await page.goto(url);
    await page.waitForSelector('body[data-ready="1"]');
    check(page.url() === base, `the address bar keeps ${page.url()}`);
    const token = await page.locator('meta[name="velmora-token"]').getAttribute('content');
    check(/^[0-9a-f]{64}$/.test(token), `token meta holds "${token}"`);
    check(!url.includes(token), 'the change token is the launch token');
    for (const n of [0, 1]) {
      const rows = await side(n, '.param').count();
      check(rows >= 50, `port ${n} lists ${rows} parameters`);
    }
  });

  await step('pictures arrive on both ports, and keep arriving', async () => {
    for (const n of [0, 1]) {
      await page.waitForFunction((id) => Number(document.querySelector(`#port-${id} canvas.image`).dataset.picture) > 0, n);
      const first = await picture(n);
      await page.waitForFunction(([id, seen]) =>
        Number(document.querySelector(`#port-${id} canvas.image`).dataset.picture) > seen, [n, first]);
      await page.waitForFunction((id) => document.querySelector(`#port-${id} [data-stat=mean]`).dataset.value !== undefined, n);
    }
    const size = await view(0, '[data-stat=size]').textContent();
    check(size.startsWith(screenshot ? '1024 × 1024' : '1024 × 128'), `port A shows size "${size}"`);
  });

  if (screenshot) {
    await step(`screenshot ${screenshot}`, async () => {
      const box = await view(0, 'canvas.image').boundingBox();
      const roiFrom = { x: box.x + box.width * 0.55, y: box.y + box.height * 0.3 };
      await page.keyboard.down('Shift');
      await page.mouse.move(roiFrom.x, roiFrom.y);
      await page.mouse.down();
      await page.mouse.move(roiFrom.x + box.width * 0.3, roiFrom.y + box.height * 0.3, { steps: 4 });
      await page.mouse.up();
      await page.keyboard.up('Shift');
      await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.6);
      await page.waitForTimeout(1500);
      await page.screenshot({ path: screenshot });
    });
  } else {
    await step('at 1366 × 768 the pictures and the parameter tree show together', async () => {
      const a = await view(0, '.viewport').boundingBox();
      const b = await view(1, '.viewport').boundingBox();
      const tree = await side(0, '.params').boundingBox();
      check(a.width >= 400 && a.height >= 400, `port A's picture box is ${a.width} × ${a.height}`);
      check(b.x >= a.x + a.width, 'the ports overlap');
      check(tree.x >= b.x + b.width && tree.y < VIEWPORT.height - 100, `the tree starts at ${tree.x}, ${tree.y}`);
    });

    await step('a 39-pictures-a-second camera is drawn at least 20 times a second', async () => {
      const rate = view(0, '[data-velmora-draw-rate="A"]');
      // The simulated camera keeps its pace in real time; a machine too busy (or a sanitizer
      // build too slow) for 39 a second gets a bar of three quarters of what it delivers.
      await page.waitForTimeout(2500);
      const camera = Number(await view(0, '[data-field=rate]').textContent());
      const bar = camera >= 35 ? 20 : Math.min(20, 0.75 * camera);
      if (bar < 20) console.log(`  (the camera delivers only ${camera} a second here: the bar is ${bar.toFixed(1)})`);
      await page.waitForFunction((least) =>
        Number(document.querySelector('[data-velmora-draw-rate="A"]').textContent) >= least, bar, { timeout: 15000 })
        .catch(async () => { throw new Error(`port A draws ${await rate.textContent()} a second`); });
      // Drawn counts what the page really drew: at most 30 a second, however fast the camera.
      check(Number(await rate.textContent()) <= 31, `drawn ${await rate.textContent()} a second`);
      console.log(`  (camera ${await view(0, '[data-field=rate]').textContent()}/s, drawn ${await rate.textContent()}/s)`);
    });

    await step('the value under the cursor is the PGM snapshot\'s, zoomed in too', async () => {
      check((await api(page, '/api/acquisition', { port: 0, run: false })).status === 200, 'port A did not stop');
      let snap;
      for (let i = 0; i < 50; i++) {
        snap = await fetchBytes('/api/snapshot?port=A&format=pgm');
        if (Number(snap.picture) === await picture(0)) break;
        await page.waitForTimeout(100);
      }
      check(snap.status === 200, `snapshot answered ${snap.status}`);
      check(Number(snap.picture) === await picture(0), `the snapshot has picture ${snap.picture}, the page ${await picture(0)}`);
      const pgm = parsePgm(snap.bytes);
      check(pgm.width === 1024 && pgm.height === 128, `the PGM is ${pgm.width} × ${pgm.height}`);
      const probe = async (fx, fy) => {
        const box = await view(0, 'canvas.image').boundingBox();
        await page.mouse.move(box.x + box.width * fx, box.y + box.height * fy);
        const text = await view(0, '[data-velmora-pixel="A"]').textContent();
        const m = text.match(/x=(\d+) y=(\d+) value=(\d+)/);
        check(m, `the readout says "${text}"`);
        const [x, y, v] = m.slice(1).map(Number);
        // The mouse lands on whole screen pixels: a few picture pixels off when zoomed out.
        const slack = 2 + 1.5 * 1024 / box.width;
        check(Math.abs(x - fx * 1024) <= slack && Math.abs(y - fy * 128) <= slack, `(${fx}, ${fy}) reads as x=${x} y=${y}`);
        check(v === pgm.value(x, y), `x=${x} y=${y}: the page shows ${v}, the PGM holds ${pgm.value(x, y)}`);
        return v;
      };
      const values = [await probe(0.02, 0.1), await probe(0.5, 0.5), await probe(0.93, 0.9)];
      check(new Set(values).size === 3, `the three points read ${values}: not a test of position`);
      const box = await view(0, '.viewport').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (let i = 0; i < 6; i++) await page.mouse.wheel(0, -100);
      await page.waitForFunction(() => !document.querySelector('#port-0 .zoom').textContent.startsWith('fit'));
      await probe(0.5, 0.5);
      await page.click('#port-0 button.fit');
      check((await api(page, '/api/acquisition', { port: 0, run: true })).status === 200, 'port A did not start');
    });

    await step('the waterfall stacks every picture it gets at full resolution', async () => {
      await view(1, 'select.mode').selectOption('waterfall');
      const first = await picture(1);
      await page.waitForFunction(([seen]) =>
        Number(document.querySelector('#port-1 canvas.image').dataset.picture) > seen + 1, [first]);
      const height = await view(1, 'canvas.image').evaluate((c) => c.height);
      check(height === 24 * 128, `the waterfall is ${height} rows high`);
      await view(1, 'select.mode').selectOption('frame');
    });

    await step('a second tab agrees with the first after an edit', async () => {
      const other = await context.newPage();
      watch(other);
      await other.goto(base);
      await other.waitForSelector('body[data-ready="1"]');
      await other.waitForFunction(() => Number(document.querySelector('#port-0 canvas.image').dataset.picture) > 0);
      const edited = Date.now();
      const input = param(0, 'FG_KNEE_LUT_GAMMA').locator('input');
      await input.fill('2');
      await input.press('Tab');
      await page.waitForFunction(() =>
        document.querySelector('#side-0 [data-param="FG_KNEE_LUT_GAMMA"]').dataset.value === '2');
      const own = Date.now();
      await other.waitForFunction(() =>
        document.querySelector('#side-0 [data-param="FG_KNEE_LUT_GAMMA"]').dataset.value === '2', null, { timeout: 5000 });
      console.log(`  (the editing tab showed the value after ${own - edited} ms, the other one ${Date.now() - own} ms later)`);
      const camera = await api(page, '/api/camera', { port: 1, settings: 'noise=1' });
      check(camera.status === 200, `camera settings answered ${camera.status}`);
      await other.waitForFunction(() => document.querySelector('#side-1 .camera-applied').textContent === 'noise=1', null, { timeout: 5000 });
      console.log(`  (both edits reached the second tab ${Date.now() - edited} ms after the first began)`);
      await other.close();
    });

    await step('a calibration of port B leaves port A drawing and shows its progress', async () => {
      await tab('1');
      await side(1, '.shading-box summary').click();
      await side(1, 'form.calibrate input').fill('32');
      await side(1, 'form.calibrate button').click();
      await page.waitForFunction(() => document.querySelector('#port-1 [data-field=job]').textContent.startsWith('calibrating'));
      const before = await picture(0);
      const start = Date.now();
      await page.waitForTimeout(1000);
      const during = await picture(0);
      const stillRunning = (await view(1, '[data-field=job]').textContent()).startsWith('calibrating');
      check(stillRunning, 'the calibration ended within a second: nothing was shown');
      check(during - before >= 10, `port A drew pictures ${before}..${during} in ${Date.now() - start} ms of calibration`);
      await page.waitForFunction(() => document.querySelector('#side-1 form.calibrate .result').textContent.includes('column spread'),
        null, { timeout: 60000 });
      await tab('0');
    });

    await step('the TIFF snapshot of a 16-bit picture is a valid 16-bit TIFF', async () => {
      await param(0, 'FG_FORMAT').locator('select').selectOption({ label: '16bit' });
      await page.waitForFunction(() => document.querySelector('#port-0 [data-stat=size]').textContent.endsWith('16 bit'));
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#port-0 a.snap[data-format=tiff]')]);
      check(/^portA_\d+\.tif$/.test(download.suggestedFilename()), download.suggestedFilename());
      const tiff = parseTiff(readFileSync(await download.path()));
      check(tiff.bitsPerSample === 16 && tiff.samplesPerPixel === 1, `the TIFF holds ${tiff.samplesPerPixel} × ${tiff.bitsPerSample} bit`);
      check(tiff.width === 1024 && tiff.height === 128, `the TIFF is ${tiff.width} × ${tiff.height}`);
      await param(0, 'FG_FORMAT').locator('select').selectOption({ label: '8bit' });
      await page.waitForFunction(() => document.querySelector('#port-0 [data-stat=size]').textContent.endsWith('8 bit'));
    });

    await step('LUT invert chosen in the tree reaches the board: the knee table plot turns over', async () => {
      await param(0, 'FG_KNEE_LUT_GAMMA').locator('input').fill('1');
      await param(0, 'FG_KNEE_LUT_GAMMA').locator('input').press('Tab');
      const lut = side(0, 'canvas.lut');
      await page.waitForFunction(() => Number(document.querySelector('#side-0 canvas.lut').dataset.first) === 0);
      await param(0, 'FG_KNEE_LUT_INVERT').locator('select').selectOption({ label: 'On' });
      await page.waitForFunction(() => Number(document.querySelector('#side-0 canvas.lut').dataset.first) > 0);
      const last = Number(await lut.getAttribute('data-last'));
      check(last === 0, `the inverted table ends at ${last}`);
      check(await param(0, 'FG_KNEE_LUT_INVERT').getAttribute('data-value') === '1', 'the tree reads back no 1');
      await param(0, 'FG_KNEE_LUT_INVERT').locator('select').selectOption({ label: 'Off' });
    });

    await step('a knee LUT scale typed into the tree shows in a drawn picture', async () => {
      await page.waitForFunction(() => Number(document.querySelector('#port-0 [data-stat=max]').textContent) > 200);
      const before = Number(await view(0, '[data-stat=mean]').getAttribute('data-value'));
      const input = param(0, 'FG_KNEE_LUT_SCALE').locator('input');
      await input.fill('0.5');
      await input.press('Tab');
      // A picture taken while the table was being written holds both tables: the next one not.
      await page.waitForFunction((seen) =>
        Number(document.querySelector('#port-0 [data-stat=mean]').dataset.value) < seen - 40 &&
        Number(document.querySelector('#port-0 [data-stat=max]').textContent) <= 140, before)
        .catch(async () => { throw new Error(`max ${await view(0, '[data-stat=max]').textContent()} after halving the table`); });
      check(!(await param(0, 'FG_KNEE_LUT_SCALE').locator('.param-error').textContent()), 'an accepted scale shows an error');
    });

    await step('a width typed into the tree restarts the port; an out-of-range one is refused at the field', async () => {
      const input = param(0, 'FG_WIDTH').locator('input');
      await input.fill('16');
      await input.press('Tab');
      await page.waitForFunction(() => document.querySelector('#port-0 [data-stat=size]').textContent.startsWith('16 ×'));
      await input.fill('20000');
      await input.press('Tab');
      await page.waitForFunction(() =>
        document.querySelector('#side-0 [data-param="FG_WIDTH"] .param-error').textContent.includes('ERR_OUT_OF_RANGE'));
      check((await input.inputValue()) === '16', `the field shows ${await input.inputValue()} after the refusal`);
    });

    await step('a LUT file outside --files is refused at the field', async () => {
      const input = param(0, 'FG_KNEE_LUT_FILE').locator('input');
      await input.fill('/tmp/elsewhere.lut');
      await input.press('Tab');
      await page.waitForFunction(() =>
        document.querySelector('#side-0 [data-param="FG_KNEE_LUT_FILE"] .param-error').textContent.includes('--files'));
    });

    await step('Save configuration downloads a file with the current settings', async () => {
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#config-save')]);
      check(download.suggestedFilename() === 'velmora.mcf', download.suggestedFilename());
      const text = readFileSync(await download.path(), 'latin1');
      for (const line of ['FG_WIDTH=16;', 'FG_KNEE_LUT_SCALE=0.5']) check(text.includes(line), `the saved file lacks ${line}`);
    });

    await step('the page raised no script errors', async () => {
      check(!pageErrors.length, pageErrors.join('\n'));
    });

    await step('the offline banner shows within 2 s of stopping the server', async () => {
      check(await page.locator('[data-velmora-offline]').isHidden(), 'the banner shows while the server runs');
      const stopped = Date.now();
      server.child.kill('SIGTERM');
      await page.waitForSelector('[data-velmora-offline]', { state: 'visible', timeout: 2000 });
      console.log(`  (the banner showed after ${Date.now() - stopped} ms)`);
      const end = await server.exited;
      check(end.code === 0, `velmora view ended with ${end.code ?? end.signal} on SIGTERM`);
      const input = param(0, 'FG_WIDTH').locator('input');
      const editable = await input.evaluate((e) => getComputedStyle(e.closest('#side')).pointerEvents !== 'none');
      check(!editable, 'the parameters stay editable while the server is gone');
    });
  }
} catch (e) {
  if (failed === 0) {
    failed += 1;
    console.log(`FAILED: ${e.message || e}`);
  }
  console.log(`server output:\n${server.output()}`);
} finally {
  if (context) await context.close().catch(() => {});
  rmSync(profile, { recursive: true, force: true });
  rmSync(files, { recursive: true, force: true });
  if (server.child.exitCode === null && server.child.signalCode === null) {
    server.child.kill('SIGTERM');
    const end = await server.exited;
    if (end.code !== 0) {
      failed += 1;
      console.log(`FAILED: velmora view ended with ${end.code ?? end.signal} on SIGTERM\n${server.output()}`);
    }
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
