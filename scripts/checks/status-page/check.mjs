// The status page in a real browser against the real server: Debian's
// chromium, driven by playwright-core. Run by scripts/checks/status-page.sh in a
// network namespace of its own, for it takes the server's fixed ports.
//
//   node check.mjs SERVER_EXE MONITOR_EXE SCREENSHOT
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

const [serverExe, monitorExe, screenshot] = process.argv.slice(2);
const ADMIN_PORT = 8010;
const FIRST_SLOT_PORT = 8001;
const WAIT_MS = 8000;
const TOKEN = 'status-page-check-token-0123456789';
// Where Debian puts it; scripts/install-deps.sh installs it.
const BROWSER = '/usr/bin/chromium';
// Without the background-networking flags chromium reaches for Google's
// hosts at start, which a closed network refuses.
const BROWSER_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The whole check ends by itself, whatever hangs.
const watchdog = setTimeout(() => {
  console.error('status-page: FAILED: the check took longer than 150 s');
  cleanUp();
  process.exit(1);
}, 150000);

const folder = mkdtempSync(path.join(tmpdir(), 'pelvorin-status-page-'));
let server = null;
let serverOutput = '';
let browser = null;
const clients = [];
let passed = 0;

function cleanUp() {
  for (const client of clients) client.socket.destroy();
  if (server !== null) server.kill('SIGKILL');
  rmSync(folder, { recursive: true, force: true });
}

function fail(what) {
  throw new Error(what);
}

async function step(name, run) {
  process.stdout.write(`-- ${name}\n`);
  await run();
  passed += 1;
}

async function until(what, condition, limitMs = WAIT_MS) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (await condition()) return;
    await sleep(100);
  }
  fail(`waited ${limitMs} ms for ${what}`);
}

// ---- the server --------------------------------------------------------------

function setUpServer() {
  copyFileSync(serverExe, path.join(folder, 'pelvorin-server'));
  execFileSync('chmod', ['755', path.join(folder, 'pelvorin-server')]);
  // A token file of its own, so that the page keeps working across the restart.
  writeFileSync(path.join(folder, 'token'), `${TOKEN}\n`, { mode: 0o600 });
  writeFileSync(
    path.join(folder, 'server.cfg'),
    'NUM_OF_CLIENTS: 8\nCLIENTS_PER_GROUP: 3\nGATHER_TIME: 600000\nSLEEP_TIME: 0\nOUTPUT_MESSAGES: 1\n' +
      `ADMIN_PORT: ${ADMIN_PORT}\nADMIN_TOKEN_FILE: ${path.join(folder, 'token')}\n` +
      `BAN_FILE: ${path.join(folder, 'bans.txt')}\nEND\n`,
  );
}

async function apiAnswers() {
  try {
    const response = await fetch(`http://127.0.0.1:${ADMIN_PORT}/api/v1/status`, { signal: AbortSignal.timeout(1000) });
    return response.ok;
  } catch {
    return false;
  }
}

async function startServer() {
  server = spawn(path.join(folder, 'pelvorin-server'), ['-debug'], { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'] });
  server.stdout.on('data', (chunk) => {
    // The statistics come ten times a second: keep the rest.
    serverOutput += chunk.toString('latin1').replace(/(TOTAL CLIENTS|NUM OF SESSIONS|NUM GATHERING|POSSIBILE): \d+ \n\n?/g, '');
  });
  server.stderr.on('data', (chunk) => (serverOutput += chunk.toString('latin1')));
  await until('the admin API to answer', apiAnswers);
}

async function stopServer() {
  const exited = new Promise((resolve) => server.once('exit', resolve));
  server.kill('SIGINT');
  await Promise.race([exited, sleep(5000).then(() => fail('the server did not stop on SIGINT'))]);
  server = null;
}

// ---- game clients: NUL-ended messages over TCP ---------------------------------

class GameClient {
  constructor(slot, address) {
    this.slot = slot;
    this.messages = [];
    this.closed = false;
    this.pending = Buffer.alloc(0);
    this.socket = net.connect({ host: '127.0.0.1', port: FIRST_SLOT_PORT + slot, localAddress: address });
    this.socket.on('data', (data) => {
      this.pending = Buffer.concat([this.pending, data]);
      for (let end = this.pending.indexOf(0); end >= 0; end = this.pending.indexOf(0)) {
        this.messages.push(this.pending.subarray(0, end).toString('latin1'));
        this.pending = this.pending.subarray(end + 1);
      }
    });
    this.socket.on('error', () => {});
    this.socket.on('close', () => (this.closed = true));
    // The lobby and the sessions drop clients silent for 45 s.
    this.keepAlive = setInterval(() => this.send('W'), 5000);
    this.socket.on('close', () => clearInterval(this.keepAlive));
    clients.push(this);
  }

  connected() {
    return new Promise((resolve, reject) => {
      this.socket.once('connect', resolve);
      this.socket.once('error', reject);
    });
  }

  send(text) {
    if (!this.closed) this.socket.write(Buffer.concat([Buffer.from(text, 'latin1'), Buffer.from([0])]));
  }

  close() {
    this.socket.destroy();
  }
}

// ---- the page ------------------------------------------------------------------

async function text(page, selector) {
  return (await page.textContent(selector)) ?? '';
}

async function clientRows(page) {
  return page.$$eval('#clients-body tr', (rows) => rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
}

async function main() {
  setUpServer();
  await startServer();
  const address = execFileSync(monitorExe, ['web', '--server', folder], { encoding: 'latin1' }).trim();
  const pageAddress = `http://127.0.0.1:${ADMIN_PORT}/`;
  if (address !== `${pageAddress}#token=${TOKEN}`) fail(`pelvorin-monitor web printed ${address}`);

  browser = await chromium.launch({ executablePath: BROWSER, args: BROWSER_FLAGS, headless: true });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const elsewhere = [];
  // Every request the page makes goes through here: only the admin port is let through.
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.protocol === 'http:' && url.host === `127.0.0.1:${ADMIN_PORT}`) return route.continue();
    elsewhere.push(route.request().url());
    return route.abort();
  });
  const requested = [];
  context.on('request', (request) => requested.push(request.url()));
  const page = await context.newPage();
  const consoleErrors = [];
  let serverDown = false;
  page.on('console', (message) => {
    // While the server is stopped, chromium reports each refused request.
    if (message.type() === 'error' && !(serverDown && /ERR_CONNECTION_REFUSED|ERR_EMPTY_RESPONSE|ERR_CONNECTION_RESET/.test(message.text()))) {
      consoleErrors.push(message.text());
    }
  });
  page.on('pageerror', (error) => consoleErrors.push(`uncaught: ${error.message}`));

  await step('without the token: the public counters and how to get in', async () => {
    await page.goto(pageAddress);
    await until('the counters', async () => (await text(page, '#count-slots')) === '8');
    if (!(await page.isVisible('#sign-in'))) fail('the sign-in section is hidden');
    if (await page.isVisible('#admin')) fail('the admin section shows without a token');
    if (!(await text(page, '#sign-in')).includes('pelvorin-monitor web')) fail('the page does not say how to get in');
    const headers = (await page.request.get(pageAddress)).headers();
    if (!headers['content-security-policy']?.includes("default-src 'none'")) fail('no strict Content-Security-Policy');
  });

  await step('the address of pelvorin-monitor web: the token goes to the tab, off the address bar', async () => {
    await page.goto(address);
    await until('the admin section', () => page.isVisible('#admin'));
    if (page.url() !== pageAddress) fail(`the address bar still shows ${page.url()}`);
    const stored = await page.evaluate(() => sessionStorage.getItem('pelvorin-admin-token'));
    if (stored !== TOKEN) fail('the token is not in the session storage');
  });

  const players = [0, 1, 2].map((slot) => new GameClient(slot, '127.0.0.1'));
  await Promise.all(players.map((player) => player.connected()));
  await step('three clients form a session: the counters change', async () => {
    await until('a session', async () => (await text(page, '#count-sessions')) === '1' && (await text(page, '#count-clients')) === '3');
    await until('the start messages', async () => players.every((player) => player.messages.length >= 3));
  });

  const lobby = new GameClient(3, '127.0.0.3');
  await lobby.connected();
  await step('one more waits in the lobby: counters, plot and client table', async () => {
    await until('1 client in the lobby', async () => (await text(page, '#count-lobby')) === '1' && (await text(page, '#count-clients')) === '4');
    players[0].send('PNA b\xe9a');
    players[1].send('PNA <b>bold</b>');
    players[1].send('CHA gg');
    await until('four rows with their addresses and names', async () => {
      const rows = await clientRows(page);
      const cells = rows.flat().join('|');
      return rows.length === 4 && cells.includes('127.0.0.3:') && cells.includes('127.0.0.1:') && cells.includes('béa') && cells.includes('<b>bold</b>');
    });
    if ((await page.$$('#clients-body b')).length !== 0) fail('a name was inserted as HTML');
    if ((await page.$$('#plot polyline')).length !== 3) fail('the plot has not three lines');
    await until('the events', async () => (await text(page, '#events')).includes('Session 1 formed'));
  });

  await step('the filter and the sort', async () => {
    await page.fill('#clients-filter', '127.0.0.3');
    if ((await clientRows(page)).length !== 1) fail('the filter keeps more than the one client');
    await page.fill('#clients-filter', '');
    await page.click('#clients-table th[data-key="slot"] button');
    const slots = (await clientRows(page)).map((row) => Number(row[0]));
    if (slots.join() !== '3,2,1,0') fail(`sorted down by slot: ${slots.join()}`);
    await page.click('#clients-table th[data-key="slot"] button');
  });

  await step('a kick from the page, with the keyboard in its dialog: the socket closes, the others get KIL', async () => {
    await page.click('button[data-kick^="0 "]');
    await until('the dialog', () => page.isVisible('#confirm'));
    await page.keyboard.type('kicked by the check');
    await page.keyboard.press('Tab'); // Cancel
    await page.keyboard.press('Tab'); // Kick
    await page.keyboard.press('Enter');
    await until('the kicked client to be closed', async () => players[0].closed);
    await until('KIL0 to the others', async () => players[1].messages.includes('KIL0') && players[2].messages.includes('KIL0'));
    await until('three rows', async () => (await clientRows(page)).length === 3);
    await until('the kick among the events', async () => (await text(page, '#events')).includes('kicked by the check'));
  });

  const banned = '127.0.0.2';
  await step('a ban from the page refuses that address at its next connect', async () => {
    await page.fill('#ban-address', banned);
    await page.selectOption('#ban-duration', '30');
    await page.fill('#ban-reason', 'banned by the check');
    await page.click('#ban-form button[type="submit"]');
    await until('the dialog', () => page.isVisible('#confirm'));
    await page.click('#confirm-ok');
    await until('the ban in the list', async () => (await text(page, '#bans-body')).includes(banned));
    const refused = new GameClient(0, banned);
    await refused.connected();
    await until('the banned client to be closed', async () => refused.closed, 3000);
    if (refused.messages.length !== 0) fail('the banned client was sent something');
    await until('the refusal among the events', async () => (await text(page, '#events')).includes(`Refused a client from ${banned}`));
    await page.screenshot({ path: screenshot, fullPage: true });
  });

  await step('unban from the page', async () => {
    await page.click(`button[data-unban="${banned}"]`);
    await until('the dialog', () => page.isVisible('#confirm'));
    await page.click('#confirm-ok');
    await until('an empty ban list', async () => (await text(page, '#bans-body')).includes('No bans.'));
  });

  await step("a phone's width: nothing wider than the screen", async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    // The tables scroll inside their frames; nothing else may stick out.
    const wide = await page.evaluate(() => {
      const width = document.documentElement.clientWidth;
      if (document.documentElement.scrollWidth <= width) return [];
      return [...document.querySelectorAll('body *')]
        .filter((node) => node.getBoundingClientRect().right > width + 1)
        .map((node) => `${node.tagName.toLowerCase()}#${node.id}.${node.className}`);
    });
    if (wide.length !== 0) fail(`wider than 390 pixels: ${wide.slice(0, 5).join(', ')}`);
    await page.screenshot({ path: screenshot.replace(/\.png$/, '-phone.png'), fullPage: true });
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await step('"not answering" while the server is stopped, and back by itself', async () => {
    for (const client of clients) client.close();
    serverDown = true;
    await stopServer();
    await until('"not answering"', async () => (await text(page, '#answering')).includes('not answering'));
    await startServer();
    await until('the page to recover', async () => (await text(page, '#answering')).startsWith('Answering'));
    serverDown = false;
    await until('the restarted server\'s counters', async () => (await text(page, '#count-clients')) === '0');
    if (!(await page.isVisible('#admin'))) fail('the token was lost across the restart');
  });

  await step('a drain shows on the page; the server stops once the session has ended', async () => {
    const game = [0, 1, 2].map((slot) => new GameClient(slot, '127.0.0.1'));
    await Promise.all(game.map((player) => player.connected()));
    await until('a session', async () => game.every((player) => player.messages.length >= 3));
    const response = await fetch(`http://127.0.0.1:${ADMIN_PORT}/api/v1/drain`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${TOKEN}`, 'Content-Type': 'application/json' },
      body: '{}',
    });
    if (response.status !== 200) fail(`POST /api/v1/drain answered ${response.status}`);
    await until('the drain on the page', async () => (await page.isVisible('#draining')) &&
      (await text(page, '#draining')).includes('1 sessions left'));
    serverDown = true;
    const exited = new Promise((resolve) => server.once('exit', resolve));
    for (const player of game) player.close();
    const code = await Promise.race([exited, sleep(5000).then(() => 'still running 5 s later')]);
    if (code !== 0) fail(`the drained server ended with ${code}`);
    server = null;
  });

  await step('no request for another host, no console error, the token never sent', async () => {
    if (elsewhere.length !== 0) fail(`requests for other hosts: ${elsewhere.join(', ')}`);
    if (consoleErrors.length !== 0) fail(`console errors: ${consoleErrors.join(' | ')}`);
    if (requested.some((url) => url.includes(TOKEN))) fail('a request carried the token in its address');
    if (serverOutput.includes(TOKEN)) fail('the server wrote the token out');
  });
}

let status = 0;
try {
  await main();
} catch (error) {
  console.error(`status-page: FAILED: ${error.message}`);
  if (serverOutput !== '') console.error(`the server said:\n${serverOutput.slice(-3000)}`);
  status = 1;
} finally {
  if (browser !== null) await browser.close();
  clearTimeout(watchdog);
  cleanUp();
}
console.log(`status-page: ${passed} passed, ${status} failed`);
process.exit(status);
