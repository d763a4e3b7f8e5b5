// velmora view in a real browser: Debian's chromium, driven headless by playwright-core.
// Usage: node browser_test.mjs PATH/TO/velmora [--screenshot FILE]
// Exit 77 (skipped) when chromium or the installed node_modules are missing.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const CHROMIUM = '/usr/bin/chromium';
const SKIP = 77;
const STEP_TIMEOUT = 20000;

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

// The server on a free loopback port; its first line names the URL.
function startServer() {
  const child = spawn(velmora, ['view', '--listen', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL from velmora view:\n${output}`)), STEP_TIMEOUT);
    const take = (chunk) => {
      output += chunk;
      const m = output.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
    child.on('exit', (code) => reject(new Error(`velmora view exited (${code}):\n${output}`)));
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, url, exited, output: () => output };
}

const server = startServer();
const profile = mkdtempSync(path.join(tmpdir(), 'velmora-chromium-'));
let context;
const pageErrors = [];
try {
  const url = await server.url;
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    acceptDownloads: true,
    viewport: { width: 1600, height: 1000 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  context.setDefaultTimeout(STEP_TIMEOUT);
  const page = context.pages()[0] || await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  // Refusals are 4xx answers by design; chromium logs each as a failed resource.
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) pageErrors.push(m.text());
  });

  const port = (n) => page.locator(`#port-${n}`);
  const param = (n, name) => port(n).locator(`[data-param="${name}"]`);
  const mean = async (n) => Number(await port(n).locator('[data-stat=mean]').getAttribute('data-value'));
  const picture = async (n) => Number(await port(n).locator('canvas.image').getAttribute('data-picture'));

  await step('the page loads with its token and both parameter trees', async () => {
    await page.goto(url);
    await page.waitForSelector('body[data-ready="1"]');
    const token = await page.locator('meta[name="velmora-token"]').getAttribute('content');
    if (!/^[0-9a-f]{64}$/.test(token)) throw new Error(`token meta holds "${token}"`);
    for (const n of [0, 1]) {
      const rows = await port(n).locator('.param').count();
      if (rows < 50) throw new Error(`port ${n} lists ${rows} parameters`);
    }
  });

  await step('frames arrive on both ports, and keep arriving', async () => {
    for (const n of [0, 1]) {
      await page.waitForFunction((id) => Number(document.querySelector(`#port-${id} canvas.image`).dataset.picture) > 0, n);
      const first = await picture(n);
      await page.waitForFunction(([id, seen]) =>
        Number(document.querySelector(`#port-${id} canvas.image`).dataset.picture) > seen, [n, first]);
      await page.waitForFunction((id) => document.querySelector(`#port-${id} [data-stat=mean]`).dataset.value !== undefined, n);
      const size = await port(n).locator('[data-stat=size]').textContent();
      if (!size.startsWith('1024 × 1024')) throw new Error(`port ${n} shows size "${size}"`);
    }
  });

  if (screenshot) {
    await step(`screenshot ${screenshot}`, async () => {
      await page.screenshot({ path: screenshot, fullPage: true, clip: { x: 0, y: 0, width: 1600, height: 1900 } });
    });
  }

  await step('the waterfall display stacks the pictures of a port', async () => {
    await port(1).locator('select.mode').selectOption('waterfall');
    const first = await picture(1);
    await page.waitForFunction(([seen]) =>
      Number(document.querySelector('#port-1 canvas.image').dataset.picture) > seen + 1, [first]);
    const height = await port(1).locator('canvas.image').evaluate((c) => c.height);
    if (height !== 3 * 1024) throw new Error(`the waterfall is ${height} rows high`);
  });

  await step('LUT invert chosen in the tree reaches the board: the knee table plot turns over', async () => {
    const lut = port(0).locator('canvas.lut');
    const before = Number(await lut.getAttribute('data-first'));
    if (before !== 0) throw new Error(`the identity table starts at ${before}`);
    await param(0, 'FG_KNEE_LUT_INVERT').locator('select').selectOption({ label: 'On' });
    await page.waitForFunction(() => Number(document.querySelector('#port-0 canvas.lut').dataset.first) > 0);
    const last = Number(await lut.getAttribute('data-last'));
    if (last !== 0) throw new Error(`the inverted table ends at ${last}`);
    const shown = await param(0, 'FG_KNEE_LUT_INVERT').getAttribute('data-value');
    if (shown !== '1') throw new Error(`the tree reads back ${shown}`);
  });

  await step('a knee LUT scale typed into the tree changes the image statistics', async () => {
    const before = await mean(0);
    const input = param(0, 'FG_KNEE_LUT_SCALE').locator('input');
    await input.fill('0.5');
    await input.press('Tab');
    // The next pictures carry the halved table.
    await page.waitForFunction((seen) =>
      Number(document.querySelector('#port-0 [data-stat=mean]').dataset.value) < seen - 40, before);
    const max = Number(await port(0).locator('[data-stat=max]').textContent());
    if (!(max <= 140)) throw new Error(`max ${max} after halving the table`);
    const error = await param(0, 'FG_KNEE_LUT_SCALE').locator('.param-error').textContent();
    if (error) throw new Error(`an accepted scale shows "${error}"`);
  });

  await step('a width typed into the tree restarts the port with the new picture size', async () => {
    const input = param(0, 'FG_WIDTH').locator('input');
    await input.fill('16');
    await input.press('Tab');
    await page.waitForFunction(() =>
      document.querySelector('#port-0 [data-stat=size]').textContent.startsWith('16 ×'));
    const error = await param(0, 'FG_WIDTH').locator('.param-error').textContent();
    if (error) throw new Error(`an accepted width shows "${error}"`);
  });

  await step('an out-of-range width is refused with the applet\'s error next to the field', async () => {
    const input = param(0, 'FG_WIDTH').locator('input');
    await input.fill('20000');
    await input.press('Tab');
    const error = param(0, 'FG_WIDTH').locator('.param-error');
    await page.waitForFunction(() =>
      document.querySelector('#port-0 [data-param="FG_WIDTH"] .param-error').textContent.includes('ERR_OUT_OF_RANGE'));
    const text = await error.textContent();
    if (!text.includes('value outside the limits')) throw new Error(`refusal reads "${text}"`);
    if ((await input.inputValue()) !== '16') throw new Error(`the field shows ${await input.inputValue()} after the refusal`);
    const size = await port(0).locator('[data-stat=size]').textContent();
    if (!size.startsWith('16 ×')) throw new Error(`the refused width changed the picture: ${size}`);
  });

  await step('Save configuration downloads a file with the current settings', async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#config-save')]);
    if (download.suggestedFilename() !== 'velmora.mcf') throw new Error(download.suggestedFilename());
    const text = readFileSync(await download.path(), 'latin1');
    if (!text.includes('FG_WIDTH=16;')) throw new Error('the saved file lacks FG_WIDTH=16;');
    for (const line of ['FG_KNEE_LUT_INVERT=1;', 'FG_KNEE_LUT_SCALE=0.5']) {
      if (!text.includes(line)) throw new Error(`the saved file lacks ${line}`);
    }
  });

  await step('the page raised no script errors', async () => {
    if (pageErrors.length) throw new Error(pageErrors.join('\n'));
  });
} catch (e) {
  if (failed === 0) {
    failed += 1;
    console.log(`FAILED: ${e.message || e}`);
  }
  console.log(`server output:\n${server.output()}`);
} finally {
  if (context) await context.close().catch(() => {});
  rmSync(profile, { recursive: true, force: true });
  server.child.kill('SIGTERM');
  const end = await server.exited;
  if (end.code !== 0) {
    failed += 1;
    console.log(`FAILED: velmora view ended with ${end.code ?? end.signal} on SIGTERM\n${server.output()}`);
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
