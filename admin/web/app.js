// The status page: counters and their last ten minutes for anybody on this
// machine; clients, sessions, bans and events with the admin token.
//
// What an open page costs the server: one small answer a second
// (GET /api/v1/history?after=N: the new samples and the counters); the events
// and the bans only when that answer shows they changed; the client table and
// the sessions every second while they are small, and once large only when
// they changed, at most every 5 s (the Refresh button asks at once).
// Nothing at all while the tab is hidden.

const POLL_MS = 1000;
const ANSWER_LIMIT_MS = 4000;
// Up to this many clients the table is small (some 15 kB) and follows every second.
const SMALL_TABLE = 50;
// A large table changed is asked for again no sooner than this.
const LARGE_TABLE_GAP_MS = 5000;
const HISTORY_SIZE = 600;
const EVENTS_SHOWN = 200;
const TOKEN_KEY = 'pelvorin-admin-token';
const SVG = 'http://www.w3.org/2000/svg';

const page = {
  token: null,
  answering: null, // null until the first answer or failure
  failingSince: null,
  historyLast: 0,
  samples: [], // [clients, lobby, sessions], oldest first
  status: null,
  eventsSeen: 0,
  events: [],
  clients: [],
  clientsAt: 0,
  listsStale: true,
  bansStale: true,
  sort: { key: 'slot', ascending: true },
  filter: '',
  timer: null,
  polling: false, // a poll is under way: it schedules the next itself
  again: false, // asked for while one was under way: the next comes at once
};

const $ = (id) => document.getElementById(id);

class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// One request; throws ApiError for an answer that refuses, TypeError or
// AbortError when nothing answers.
async function api(method, path, body) {
  const headers = {};
  if (page.token !== null && !path.startsWith('/api/v1/history')) {
    headers.Authorization = `Bearer ${page.token}`;
  }
  const options = { method, headers, cache: 'no-store', signal: AbortSignal.timeout(ANSWER_LIMIT_MS) };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  let json;
  try {
    json = await response.json();
  } catch {
    json = null;
  }
  if (!response.ok) {
    const why = json && typeof json.error === 'string' ? json.error : `HTTP status ${response.status}`;
    throw new ApiError(response.status, why);
  }
  return json;
}

// ---- small helpers ---------------------------------------------------------

function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (className) node.className = className;
  return node;
}

// One row across the whole table, for a table with nothing to show.
function appendEmptyRow(body, text, columns) {
  const row = element('tr');
  const cell = element('td', text);
  cell.colSpan = columns;
  row.append(cell);
  body.append(row);
}

function duration(seconds) {
  if (seconds === null || seconds === undefined) return '–';
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${s % 60} s`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
  return `${Math.floor(s / 86400)} d ${Math.floor((s % 86400) / 3600)} h`;
}

function clock(date) {
  return date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
}

function shown(value) {
  return value === null || value === undefined ? '–' : String(value);
}

function say(id, text, failed) {
  const node = $(id);
  // A live region read out again every second would drown everything else.
  if (node.textContent !== text) node.textContent = text;
  node.classList.toggle('failed', Boolean(failed));
}

// ---- the token -------------------------------------------------------------

// pelvorin-monitor web hands the token over in the address's fragment, which
// the browser never sends: it goes to this tab's storage and off the address
// bar at once, so that neither the history nor a screenshot keeps it.
function takeTokenFromAddress() {
  const fragment = window.location.hash.replace(/^#/, '');
  if (fragment === '') return;
  const token = new URLSearchParams(fragment).get('token');
  if (token !== null && token !== '') sessionStorage.setItem(TOKEN_KEY, token);
  window.history.replaceState(null, '', window.location.pathname + window.location.search);
}

function signIn(token) {
  page.token = token;
  sessionStorage.setItem(TOKEN_KEY, token);
  page.eventsSeen = 0;
  page.events = [];
  page.listsStale = true;
  page.bansStale = true;
  $('sign-in').hidden = true;
  $('admin').hidden = false;
  say('sign-in-message', '');
}

function signOut(why) {
  page.token = null;
  sessionStorage.removeItem(TOKEN_KEY);
  $('admin').hidden = true;
  $('sign-in').hidden = false;
  say('sign-in-message', why || '', Boolean(why));
}

// ---- the counters and the plot ---------------------------------------------

function showAnswering(ok) {
  if (ok) {
    page.failingSince = null;
    say('answering', 'Answering; updated every second.', false);
  } else {
    if (page.failingSince === null) page.failingSince = new Date();
    say('answering', `Server not answering since ${clock(page.failingSince)}; trying again every second.`, true);
  }
  document.body.classList.toggle('stale', !ok);
  page.answering = ok;
}

function takeHistory(answer) {
  // A restarted server counts from 1 again: start over.
  if (answer.last < page.historyLast) page.samples = [];
  page.samples.push(...answer.samples);
  if (page.samples.length > HISTORY_SIZE) page.samples.splice(0, page.samples.length - HISTORY_SIZE);
  page.historyLast = answer.last;
}

function showCounters(status) {
  $('version').textContent = status.version;
  $('count-clients').textContent = status.clients_connected;
  $('count-lobby').textContent = status.lobby_clients;
  $('count-sessions').textContent = status.sessions_running;
  $('count-group').textContent = status.players_per_session;
  $('count-slots').textContent = status.client_slots;
  $('count-bans').textContent = status.bans;
  $('uptime').textContent = duration(status.uptime_seconds);
}

function svg(tag, attributes) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  return node;
}

function drawPlot() {
  // Drawn at the frame's own size, so that its text is the page's size too.
  const width = Math.max(300, Math.round($('plot').clientWidth || 600));
  const height = width < 600 ? 150 : 190;
  const left = 36;
  const bottom = 18;
  const samples = page.samples;
  const top = Math.max(4, ...samples.flat());
  const x = (i) => left + ((HISTORY_SIZE - samples.length + i) / (HISTORY_SIZE - 1)) * (width - left - 4);
  const y = (v) => 4 + (1 - v / top) * (height - bottom - 8);
  const chart = svg('svg', { viewBox: `0 0 ${width} ${height}`, role: 'img', class: 'chart' });
  const last = samples.length > 0 ? samples[samples.length - 1] : [0, 0, 0];
  const title = svg('title', {});
  chart.append(title);
  title.textContent =
    `Plot of the last 10 minutes: now ${last[0]} clients, ${last[1]} in the lobby, ${last[2]} sessions; ` +
    `the highest value shown is ${top}.`;
  for (const v of [0, Math.round(top / 2), top]) {
    chart.append(svg('line', { x1: left, x2: width - 4, y1: y(v), y2: y(v), class: 'grid' }));
    const label = svg('text', { x: left - 4, y: y(v) + 4, class: 'axis', 'text-anchor': 'end' });
    label.textContent = v;
    chart.append(label);
  }
  for (const [text, at] of [['10 min ago', left], ['5 min', left + (width - left - 4) / 2], ['now', width - 4]]) {
    const label = svg('text', { x: at, y: height - 4, class: 'axis', 'text-anchor': at === left ? 'start' : at === width - 4 ? 'end' : 'middle' });
    label.textContent = text;
    chart.append(label);
  }
  ['clients', 'lobby', 'sessions'].forEach((name, column) => {
    if (samples.length === 0) return;
    const points = samples.map((sample, i) => `${x(i).toFixed(1)},${y(sample[column]).toFixed(1)}`).join(' ');
    chart.append(svg('polyline', { points, class: `line ${name}` }));
  });
  $('plot').replaceChildren(chart);
}

// ---- clients, sessions, bans, events ----------------------------------------

function sortValue(client, key) {
  const value = client[key];
  if (key === 'address') return value.split('.').map((part) => part.padStart(3, '0')).join('.');
  return value === null || value === undefined ? '' : value;
}

function compareClients(a, b) {
  const { key, ascending } = page.sort;
  const x = sortValue(a, key);
  const y = sortValue(b, key);
  let order = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
  if (order === 0) order = a.slot - b.slot;
  return ascending ? order : -order;
}

function matchesFilter(client) {
  if (page.filter === '') return true;
  const text = [client.slot, client.address, client.state, client.session, client.name]
    .map((value) => shown(value).toLowerCase())
    .join(' ');
  return page.filter.split(/\s+/).every((word) => text.includes(word));
}

// Rows are drawn anew on every refresh: a keyboard user keeps the button
// they were on.
function keepFocus(body, attribute, draw) {
  const focused = document.activeElement;
  const key = focused && body.contains(focused) ? focused.getAttribute(attribute) : null;
  draw();
  if (key === null) return;
  const again = [...body.querySelectorAll(`[${attribute}]`)].find((node) => node.getAttribute(attribute) === key);
  if (again) again.focus();
}

function showClients() {
  const body = $('clients-body');
  keepFocus(body, 'data-kick', () => drawClients(body));
}

function drawClients(body) {
  const rows = page.clients.filter(matchesFilter).sort(compareClients);
  body.replaceChildren(
    ...rows.map((client) => {
      const row = element('tr');
      const cells = [
        client.slot,
        `${client.address}:${client.port}`,
        client.state === 'playing' ? `playing (player ${client.player})` : 'lobby',
        shown(client.session),
        shown(client.name),
        duration(client.connected_seconds),
        duration(client.idle_seconds),
        client.messages_received,
        client.messages_sent,
      ];
      cells.forEach((text, i) => row.append(element('td', text, i === 0 || i >= 5 ? 'number' : '')));
      const action = element('td');
      const kick = element('button', 'Kick', 'danger');
      kick.type = 'button';
      kick.setAttribute('aria-label', `Kick slot ${client.slot}, ${client.address}`);
      kick.setAttribute('data-kick', `${client.slot} ${client.address}:${client.port}`);
      kick.addEventListener('click', () => kickClient(client));
      action.append(kick);
      row.append(action);
      return row;
    }),
  );
  if (rows.length === 0) {
    appendEmptyRow(body, page.clients.length === 0 ? 'No clients connected.' : 'No client matches the filter.', 10);
  }
  $('clients-shown').textContent = `${rows.length} of ${page.clients.length}`;
  for (const header of document.querySelectorAll('#clients-table th[data-key]')) {
    if (header.dataset.key === page.sort.key) {
      header.setAttribute('aria-sort', page.sort.ascending ? 'ascending' : 'descending');
    } else {
      header.removeAttribute('aria-sort');
    }
  }
}

function showSessions(sessions) {
  const body = $('sessions-body');
  body.replaceChildren(
    ...sessions.map((game) => {
      const row = element('tr');
      row.append(element('td', game.session, 'number'));
      row.append(element('td', duration(game.age_seconds), 'number'));
      row.append(element('td', game.turn_holder === null ? '–' : `player ${game.turn_holder}`));
      row.append(element('td', game.messages_relayed, 'number'));
      const players = element('td');
      const list = element('ul', null, 'players');
      for (const player of game.players) {
        const name = player.name === null ? '' : ` ${player.name}`;
        const gone = player.active ? '' : ' (gone)';
        list.append(element('li', `${player.player}: slot ${player.slot}, ${player.address}${name}${gone}`));
      }
      players.append(list);
      row.append(players);
      return row;
    }),
  );
  if (sessions.length === 0) appendEmptyRow(body, 'No sessions running.', 5);
}

function showBans(bans) {
  const body = $('bans-body');
  keepFocus(body, 'data-unban', () => drawBans(body, bans));
}

function drawBans(body, bans) {
  body.replaceChildren(
    ...bans.map((ban) => {
      const row = element('tr');
      row.append(element('td', ban.address));
      row.append(element('td', ban.until === null ? 'for good' : `${ban.until} (${ban.minutes_left} min left)`));
      row.append(element('td', ban.reason));
      const action = element('td');
      const lift = element('button', 'Unban');
      lift.type = 'button';
      lift.setAttribute('aria-label', `Unban ${ban.address}`);
      lift.setAttribute('data-unban', ban.address);
      lift.addEventListener('click', () => unban(ban.address));
      action.append(lift);
      row.append(action);
      return row;
    }),
  );
  if (bans.length === 0) appendEmptyRow(body, 'No bans.', 4);
}

function where(event) {
  const name = event.name ? ` "${event.name}"` : '';
  if (event.session !== undefined && event.session !== null && event.player !== undefined && event.player !== null) {
    return `player ${event.player}${name} of session ${event.session} (slot ${event.slot}, ${event.address})`;
  }
  return `slot ${event.slot} (${event.address})`;
}

function describe(event) {
  const reason = event.reason ? `: ${event.reason}` : '';
  switch (event.type) {
    case 'session_formed':
      return `Session ${event.session} formed with ${event.players.length} players (slots ${event.players.map((p) => p.slot).join(', ')}).`;
    case 'player_removed':
      return `Removed ${where(event)}: ${event.cause}.`;
    case 'lobby_client_dropped':
      return `Dropped the lobby client on ${where(event)}: ${event.cause}.`;
    case 'client_refused':
      return `Refused a client from ${event.address} on slot ${event.slot}: ${event.reason === 'banned' ? 'banned' : 'too many from that address'}.`;
    case 'kick':
      return `Kicked ${where(event)}${reason}.`;
    case 'ban':
      return `Banned ${event.address} ${event.until === null ? 'for good' : `until ${event.until}`}${reason}; ${event.disconnected.length} disconnected.`;
    case 'unban':
      return `Lifted the ban of ${event.address}.`;
    case 'chat':
      return `Chat in session ${event.session}, ${event.name}: ${event.text}`;
    default:
      return `${event.type}`;
  }
}

function showEvents() {
  const list = $('events');
  list.replaceChildren(
    ...page.events
      .slice()
      .reverse()
      .map((event) => {
        const item = element('li', null, `event ${event.type}`);
        const time = element('time', clock(new Date(event.time)));
        time.dateTime = event.time;
        item.append(time, ' ', element('span', describe(event)));
        return item;
      }),
  );
  if (page.events.length === 0) list.append(element('li', 'No events yet.'));
}

// ---- what changes ------------------------------------------------------------

const LIST_EVENTS = new Set(['session_formed', 'player_removed', 'lobby_client_dropped', 'kick', 'ban']);
const BAN_EVENTS = new Set(['ban', 'unban']);

async function fetchEvents() {
  // A page just opened wants the latest only, not the whole ring.
  if (page.eventsSeen === 0) page.eventsSeen = Math.max(0, page.status.events_last - EVENTS_SHOWN);
  for (;;) {
    const answer = await api('GET', `/api/v1/events?after=${page.eventsSeen}`);
    // A restarted server numbers from 1 again.
    if (answer.last < page.eventsSeen) {
      page.eventsSeen = 0;
      page.events = [];
      continue;
    }
    for (const event of answer.events) {
      if (LIST_EVENTS.has(event.type)) page.listsStale = true;
      if (BAN_EVENTS.has(event.type)) page.bansStale = true;
    }
    page.events.push(...answer.events);
    if (page.events.length > EVENTS_SHOWN) page.events.splice(0, page.events.length - EVENTS_SHOWN);
    page.eventsSeen = answer.last;
    if (!answer.more) break;
  }
  showEvents();
}

async function fetchLists() {
  const [clients, sessions] = [await api('GET', '/api/v1/clients'), await api('GET', '/api/v1/sessions')];
  page.clients = clients.clients;
  page.clientsAt = Date.now();
  page.listsStale = false;
  $('clients-time').textContent = clock(new Date());
  showClients();
  showSessions(sessions.sessions);
}

async function fetchBans() {
  const answer = await api('GET', '/api/v1/bans');
  page.bansStale = false;
  showBans(answer.bans);
}

function noteChanges(before, now) {
  if (before === null) return;
  for (const key of ['clients_connected', 'lobby_clients', 'sessions_running']) {
    if (before[key] !== now[key]) page.listsStale = true;
  }
  if (before.bans !== now.bans) page.bansStale = true;
}

function listsDue() {
  if (page.clients.length <= SMALL_TABLE && (page.status === null || page.status.clients_connected <= SMALL_TABLE)) {
    return true;
  }
  return page.listsStale && Date.now() - page.clientsAt >= LARGE_TABLE_GAP_MS;
}

async function refreshAdmin() {
  if (page.status.events_last !== page.eventsSeen) await fetchEvents();
  if (page.bansStale) await fetchBans();
  if (listsDue()) await fetchLists();
}

// ---- the poll ----------------------------------------------------------------

async function poll() {
  page.timer = null;
  page.polling = true;
  page.again = false;
  const started = Date.now();
  try {
    const answer = await api('GET', `/api/v1/history?after=${page.historyLast}`);
    takeHistory(answer);
    noteChanges(page.status, answer.status);
    page.status = answer.status;
    showAnswering(true);
    showCounters(answer.status);
    drawPlot();
    if (page.token !== null) await refreshAdmin();
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) {
      signOut(`The server refused the token (${error.message}). Open the address that pelvorin-monitor web prints, or paste the token again.`);
    } else if (!(error instanceof ApiError)) {
      showAnswering(false);
    } else {
      say('action-message', error.message, true);
    }
  }
  page.polling = false;
  schedule(page.again ? 0 : Math.max(0, POLL_MS - (Date.now() - started)));
}

// Polls never overlap: one answer at a time, whatever the server's pace.
function schedule(delay) {
  if (page.polling) {
    if (delay === 0) page.again = true;
    return;
  }
  if (page.timer !== null) clearTimeout(page.timer);
  page.timer = null;
  // A hidden tab costs the server nothing; it asks again when shown.
  if (document.hidden) return;
  page.timer = setTimeout(poll, delay);
}

// ---- actions -------------------------------------------------------------------

// The confirmation: resolves to the reason typed, or null when cancelled.
function confirmAction(title, text, actionLabel, askReason) {
  const dialog = $('confirm');
  $('confirm-title').textContent = title;
  $('confirm-text').textContent = text;
  $('confirm-ok').textContent = actionLabel;
  $('confirm-reason-row').hidden = !askReason;
  $('confirm-reason').value = '';
  return new Promise((resolve) => {
    const finish = (result) => {
      $('confirm-ok').removeEventListener('click', onOk);
      $('confirm-cancel').removeEventListener('click', onCancel);
      dialog.removeEventListener('cancel', onCancel);
      dialog.close();
      resolve(result);
    };
    const onOk = () => finish($('confirm-reason').value);
    const onCancel = (event) => {
      event.preventDefault();
      finish(null);
    };
    $('confirm-ok').addEventListener('click', onOk);
    $('confirm-cancel').addEventListener('click', onCancel);
    dialog.addEventListener('cancel', onCancel);
    dialog.showModal();
    (askReason ? $('confirm-reason') : $('confirm-cancel')).focus();
  });
}

async function act(request, done) {
  try {
    const answer = await request();
    say('action-message', done(answer), false);
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) {
      signOut(`The server refused the token (${error.message}).`);
      return;
    }
    say('action-message', error instanceof ApiError ? `Refused: ${error.message}` : 'Server not answering: nothing was done.', true);
  }
  page.listsStale = true;
  page.bansStale = true;
  page.clientsAt = 0;
  schedule(0);
}

async function kickClient(client) {
  const who = client.name === null ? client.address : `${client.address}, "${client.name}"`;
  const reason = await confirmAction('Kick this client?', `Slot ${client.slot} (${who}) will be disconnected.`, 'Kick', true);
  if (reason === null) return;
  await act(
    () => api('POST', '/api/v1/kick', { slot: client.slot, address: client.address, reason }),
    () => `Kicked slot ${client.slot} (${client.address}).`,
  );
}

async function banAddress(event) {
  event.preventDefault();
  const address = $('ban-address').value.trim();
  const minutes = Number($('ban-duration').value);
  const reason = $('ban-reason').value;
  const lasting = minutes === 0 ? 'for good' : `for ${$('ban-duration').selectedOptions[0].textContent}`;
  const text = `${address} will be refused ${lasting}, and its clients disconnected now.`;
  if ((await confirmAction('Ban this address?', text, 'Ban', false)) === null) return;
  await act(
    () => api('POST', '/api/v1/bans', minutes === 0 ? { address, reason } : { address, minutes, reason }),
    () => {
      $('ban-form').reset();
      return `Banned ${address} ${lasting}.`;
    },
  );
}

async function unban(address) {
  if ((await confirmAction('Lift this ban?', `${address} may connect again.`, 'Unban', false)) === null) return;
  await act(
    () => api('DELETE', `/api/v1/bans?address=${encodeURIComponent(address)}`),
    () => `Lifted the ban of ${address}.`,
  );
}

// ---- start -----------------------------------------------------------------------

function start() {
  takeTokenFromAddress();
  const token = sessionStorage.getItem(TOKEN_KEY);
  if (token) signIn(token);
  else signOut('');
  $('token-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const typed = $('token-input').value.trim();
    $('token-input').value = '';
    if (typed === '') return;
    signIn(typed);
    schedule(0);
  });
  // The address pasted into a tab that shows the page already.
  window.addEventListener('hashchange', () => {
    takeTokenFromAddress();
    const given = sessionStorage.getItem(TOKEN_KEY);
    if (given && given !== page.token) {
      signIn(given);
      schedule(0);
    }
  });
  $('sign-out').addEventListener('click', () => signOut(''));
  $('clients-refresh').addEventListener('click', () => {
    page.listsStale = true;
    page.clientsAt = 0;
    schedule(0);
  });
  $('clients-filter').addEventListener('input', (event) => {
    page.filter = event.target.value.trim().toLowerCase();
    showClients();
  });
  for (const header of document.querySelectorAll('#clients-table th[data-key]')) {
    header.querySelector('button').addEventListener('click', () => {
      const key = header.dataset.key;
      page.sort = { key, ascending: page.sort.key === key ? !page.sort.ascending : true };
      showClients();
    });
  }
  $('ban-form').addEventListener('submit', banAddress);
  document.addEventListener('visibilitychange', () => schedule(0));
  window.addEventListener('resize', drawPlot);
  drawPlot();
  schedule(0);
}

start();
