// Keeps the status page open in headless chromium for a while and says what
// it asked the server for: for bench/status_page_cpu.sh.
//
//   node hold-open.mjs ADDRESS SECONDS
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

const [address, seconds] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
  headless: true,
});
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
const byPath = {};
const started = Date.now();
page.on('response', async (response) => {
  const path = new URL(response.url()).pathname;
  const body = await response.body().catch(() => Buffer.alloc(0));
  byPath[path] ??= { requests: 0, bytes: 0, seconds: [] };
  byPath[path].requests += 1;
  byPath[path].bytes += body.length;
  // When, from the page's opening: the lists should come only after a change.
  if (!path.endsWith('/history')) byPath[path].seconds.push(Math.round((Date.now() - started) / 100) / 10);
});
await page.goto(address);
await sleep(Number(seconds) * 1000);
await browser.close();
console.log(JSON.stringify({ seconds: Number(seconds), byPath }));
