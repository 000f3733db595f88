// The organisation pages under replies of an unexpected shape and quick hands, against the
// organisation API stand-in over real loopback HTTP and the real native side: list elements that
// are null or hold objects where texts belong, a page that fails while drawing (the frame stays,
// its failure view offers Retry), late replies of superseded loads (the status page's timer among
// them), permission ticks clicked quickly, an open credential dialog across a reload, the
// data-flow CSV's formula cells, role names and ids in request paths, and the layout of agent
// cards and My Requests at 1280x800.
import { readFileSync } from 'node:fs';
import { Road, apiHostArg, check, checkEqual, eventually, newPage, postJson, screenshot } from './lib/harness.mjs';
import { demoOrgState, localConnectors, signInAndUnlock } from './lib/records.mjs';

const API = 'http://localhost:3000';
const FAILURE_LINE = 'Screen failed while drawing:';

export default async function robustOrg(ctx) {
  const backend = await ctx.startBackend();
  const browser = await ctx.launchBrowser({ args: [apiHostArg(backend.url)] });
  const dataDir = ctx.newDataDir();
  const host = await ctx.startHost(dataDir, backend);
  await ctx.expectServed(host);
  await signInAndUnlock(host);

  const road = new Road('robust organisation pages');
  const session = await newPage(browser, { locale: 'en-US', timezoneId: 'UTC' });
  const { page } = session;
  const boxes = [];
  page.on('dialog', (dialog) => {
    boxes.push(dialog.message());
    dialog.accept();
  });
  const control = (body, path = '/__control') => postJson(`${backend.url}${path}`, body);
  const fault = (path, settings) => control({ path, ...settings });
  const fresh = async () => {
    await control({ reset: true });
    await control({ reset: true }, '/__control/org');
  };
  const requests = async () => (await control({ requests: true })).requests;
  const sent = async (method, path) => (await requests()).filter((r) => r.method === method && r.path === path);
  const orgState = () => demoOrgState(backend);
  const card = (code) => page.locator(`[data-code="${code}"]`);
  const sidebarLinks = page.locator('aside nav a');
  const title = () => page.locator('header h1').innerText();
  const failureView = page.getByTestId('screen-failure');
  // The frame is still drawn: the side bar with its sixteen entries and the header's title.
  const frameStands = async (expectedTitle) => {
    checkEqual(await sidebarLinks.count(), 16, 'side-bar entries');
    checkEqual(await title(), expectedTitle, 'header title');
  };
  // Waits until every request to `url` the page has sent so far has finished (its body read),
  // then lets the page handle what came: a task, a frame and another task.
  const settled = async (pending) => {
    await Promise.all(pending);
    await page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(() => setTimeout(r, 50)), 0)));
  };
  const finishedRequest = (method, path) =>
    page.waitForEvent('requestfinished', { predicate: (r) => r.method() === method && new URL(r.url()).pathname === path, timeout: 60_000 });

  // A list of three elements: null, one with objects and lists where texts belong, one sound.
  const BAD = { nested: true };
  const badLists = [
    {
      name: 'users',
      path: '/users',
      at: '/users',
      title: 'Users',
      body: { success: true, data: [null, { id: 'u-bad', email: BAD, name: ['x'], role: BAD, isActive: true, lastLogin: BAD }, { id: 'u-ok', email: 'sound@quild.local', name: 'Sound User', role: 'AGENT', isActive: true }] },
      shown: async () => {
        await page.getByText('sound@quild.local').waitFor({ timeout: 15_000 });
        checkEqual(await page.locator('[data-testid="users-table"] tbody tr').count(), 2, 'rows: the null element skipped');
        checkEqual((await page.locator('[data-testid="users-table"] tbody tr').first().locator('td').allInnerTexts()).join('|'), '|—||Active|Never', 'placeholders');
      },
    },
    {
      name: 'agents',
      path: '/users',
      at: '/agents',
      title: 'Agents',
      body: { success: true, data: [null, 7, { id: 'a-bad', name: BAD, email: BAD, phone: BAD, role: BAD, isActive: false, createdAt: BAD }, { id: 'a-ok', name: 'Sound Agent', email: 'sound.agent@quild.local', isActive: true }] },
      shown: async () => {
        await page.getByText('Sound Agent').waitFor({ timeout: 15_000 });
        checkEqual(await page.getByTestId('agent-card').count(), 2, 'cards: the null and number elements skipped');
        // The search still runs over the list with the odd element in it.
        await page.fill('input[placeholder="Search agents by name or email..."]', 'sound');
        await eventually(async () => (await page.getByTestId('agent-card').count()) === 1, 'one agent matches');
      },
    },
    {
      name: 'audit log',
      path: '/audit/logs',
      at: '/audit',
      title: 'Audit Logs',
      body: { success: true, count: 3, totalPages: BAD, data: [null, { id: 'l-bad', action: BAD, userName: BAD, userEmail: ['x'], entityType: BAD, entityId: BAD, ipAddress: BAD, createdAt: BAD }, { id: 'l-ok', action: 'CREATE', userName: 'Sound Auditor', createdAt: '2025-01-05T15:07:00Z' }] },
      shown: async () => {
        await page.getByText('Sound Auditor').waitFor({ timeout: 15_000 });
        checkEqual(await page.locator('tbody tr').count(), 2, 'rows: the null element skipped');
        checkEqual((await page.locator('tbody tr').first().locator('td').allInnerTexts()).slice(1, 4).join('|'), 'Unknown\nN/A|N/A\nID: N/A|N/A', 'stand-ins');
      },
    },
    {
      name: 'my requests',
      path: '/api/support/tickets/my',
      at: '/my-requests',
      title: 'My Requests',
      body: { success: true, data: [null, { id: 'bad', ticketNumber: 8, subject: BAD, category: BAD, priority: BAD, status: BAD, updatedAt: BAD }, { id: 'ok', ticketNumber: 9, subject: 'Sound request', category: 'BUG', priority: 'LOW', status: 'OPEN', updatedAt: '2025-01-05T15:07:00Z' }] },
      shown: async () => {
        await page.getByText('Sound request').waitFor({ timeout: 15_000 });
        await page.getByText('2 total').waitFor();
        checkEqual(await page.locator('tbody tr').count(), 2, 'rows: the null element skipped');
      },
    },
    {
      name: 'request detail',
      path: '/api/support/tickets/tkt-1',
      at: '/my-requests/tkt-1',
      title: 'My Requests',
      body: { success: true, data: { id: 'tkt-1', ticketNumber: 7, subject: BAD, message: BAD, category: BAD, priority: BAD, status: BAD, assignedTo: BAD, replies: [null, { id: 'r-bad', message: BAD, sentByName: BAD, sentBy: BAD, isInternal: true }, { id: 'r-ok', message: 'A sound reply', sentByName: 'Marta', isInternal: false }] } },
      shown: async () => {
        await page.getByText('A sound reply').waitFor({ timeout: 15_000 });
        await page.getByText('Replies (2)').waitFor();
        await page.getByText('Not assigned').waitFor();
      },
    },
    {
      name: 'connectors catalogue',
      path: '/connectors/catalog',
      at: '/connectors',
      title: 'Connectors',
      body: { success: true, data: { rows: [null, 5, { code: 'SOUND', name: 'Sound Mail', provider: 'Sound Inc', mvpStatus: 'LIVE', isManagedByQuild: true }] } },
      shown: async () => {
        await card('SOUND').getByText('Sound Mail').waitFor({ timeout: 15_000 });
        checkEqual(await page.locator('[data-code]').count(), 1, 'cards: the rows that are no records skipped');
      },
    },
    {
      name: 'data-flow connections',
      path: '/audit/network-connections',
      at: '/data-flow-audit',
      title: 'Data Flow Audit',
      body: { connections: [null, { address: BAD, type: BAD, status: BAD, pid: BAD, processName: BAD, timestamp: BAD }, { address: '10.1.1.1:443', type: 'outgoing', status: 'connected', pid: 77, processName: 'sound-process', timestamp: '2025-01-05T15:00:00.000Z' }] },
      shown: async () => {
        await page.getByText('sound-process').waitFor({ timeout: 15_000 });
        // The null entry is kept with every fallback, as any entry with missing members.
        checkEqual(await page.locator('tbody tr').count(), 3, 'rows');
        checkEqual((await page.locator('tbody tr').nth(1).locator('td').allInnerTexts()).slice(0, 5).join('|'), 'Unknown|outgoing|unknown|Unknown|N/A', 'fallbacks');
      },
    },
  ];

  await road.step('bad list elements: every organisation list page keeps the frame and shows its sound rows', async () => {
    const failed = [];
    for (const list of badLists) {
      await fresh();
      await fault(list.path, { mode: 'reply', status: 200, body: list.body, method: 'GET' });
      await page.goto(`${host.url}${list.at}`);
      try {
        await list.shown();
        await frameStands(list.title);
        checkEqual(await failureView.count(), 0, 'no failure view');
      } catch (e) {
        failed.push(`${list.name}: ${e.message.split('\n')[0]}`);
      }
      await screenshot(page, `robust-bad-${list.name.replaceAll(' ', '-')}`);
    }
    check(failed.length === 0, failed.join('\n'));
    checkEqual(session.pageErrors.length, 0, `page errors: ${session.pageErrors.join(' / ')}`);
  }, { leaf: true });

  await road.step('a page that fails while drawing: its failure view in the frame, one console line, the side bar leads on, Retry draws it again', async () => {
    await fresh();
    // A catalogue row whose name is an object: the card cannot be drawn.
    const catalog = { success: true, data: { rows: [{ code: 'ODD', name: { en: 'Odd' }, provider: 'Odd Inc', mvpStatus: 'LIVE', isManagedByQuild: true }] } };
    await fault('/connectors/catalog', { mode: 'reply', status: 200, body: catalog, times: 1 });
    await page.goto(`${host.url}/users`);
    await page.locator('[data-testid="users-table"]').waitFor();
    const linesBefore = session.consoleLines.length;
    await sidebarLinks.filter({ hasText: 'Connectors' }).click();
    await failureView.waitFor({ timeout: 15_000 });
    await frameStands('Connectors');
    const shown = await failureView.innerText();
    check(shown.includes('This page could not be shown'), `failure heading: ${shown}`);
    check(/Minified React error #31|Objects are not valid as a React child/.test(shown), `the error text: ${shown}`);
    await screenshot(page, 'robust-failure-view');
    const lines = session.consoleLines.slice(linesBefore).filter((l) => l.type === 'error');
    checkEqual(lines.length, 1, `console error lines: ${lines.map((l) => l.text).join(' / ')}`);
    check(lines[0].text.startsWith(FAILURE_LINE), `the line: ${lines[0].text}`);
    checkEqual(session.pageErrors.length, 0, 'no uncaught page error');
    // The side bar leads to another page, and back: the failure is gone (the fault was used up).
    await sidebarLinks.filter({ hasText: 'Agents' }).click();
    await page.getByTestId('agent-card').first().waitFor();
    checkEqual(await failureView.count(), 0, 'no failure view on the next page');
    await fault('/connectors/catalog', { mode: 'reply', status: 200, body: catalog, times: 1 });
    await sidebarLinks.filter({ hasText: 'Connectors' }).click();
    await failureView.waitFor();
    // Retry mounts the page afresh: it loads again and, with a sound reply, draws.
    const catalogAsks = (await sent('GET', '/connectors/catalog')).length;
    await failureView.getByRole('button', { name: 'Retry' }).click();
    await card('SENDGRID_EMAIL').waitFor();
    checkEqual((await sent('GET', '/connectors/catalog')).length, catalogAsks + 1, 'Retry loads again');
    checkEqual(await failureView.count(), 0, 'the failure view is gone');
  }, { leaf: true });

  // Holds the page's first request to `url` (method `method`) in the browser until release();
  // later requests to it go straight on. Held back there, it reaches the server only when
  // released, so the test decides the order in which the server sees and answers them.
  const holdFirst = async (url, method) => {
    let release;
    const released = new Promise((r) => {
      release = r;
    });
    let seen = 0;
    const handler = async (route) => {
      if (route.request().method() === method && ++seen === 1) await released;
      await route.continue();
    };
    await page.route(url, handler);
    return {
      seen: () => seen,
      release: () => release(),
      done: () => page.unroute(url, handler),
    };
  };

  await road.step("the newest load wins: the users' first load, answered late, does not undo a creation's reload", async () => {
    await fresh();
    const first = await holdFirst(`${API}/users`, 'GET');
    await page.goto(`${host.url}/users`);
    await eventually(() => first.seen() === 1, 'the first load asked');
    await page.getByRole('button', { name: 'Create Agent' }).click();
    await page.fill('#invite-email', 'late.reply@quild.local');
    await page.fill('#invite-password', '12345678');
    await page.getByTestId('modal').getByRole('button', { name: 'Create' }).click();
    await page.locator('[data-testid="users-table"] tbody tr', { hasText: 'late.reply@quild.local' }).waitFor();
    // The first load is answered now, with the list as it stood before the creation.
    await fault('/users', { mode: 'reply', status: 200, times: 1, method: 'GET', body: { success: true, data: [{ id: 'old', email: 'stale.list@quild.local', role: 'ADMIN', isActive: true }] } });
    const answered = finishedRequest('GET', '/users');
    first.release();
    await settled([answered]);
    await first.done();
    check(await page.locator('[data-testid="users-table"] tbody tr', { hasText: 'late.reply@quild.local' }).isVisible(), 'the new user stays listed');
    checkEqual(await page.getByText('stale.list@quild.local').count(), 0, 'the late answer is dropped');
    checkEqual(await page.locator('[data-testid="users-table"] tbody tr').count(), 6, 'the newest list');
  }, { leaf: true });

  await road.step("the newest load wins: Connectors' Refresh answered after a connect's reload is dropped", async () => {
    await fresh();
    await page.goto(`${host.url}/connectors`);
    await card('SENDGRID_EMAIL').waitFor();
    // The enable waits in the browser until Refresh has asked; Refresh's enablements wait
    // until the connect's own reload has been answered.
    const enable = await holdFirst(`${API}/connectors/enable`, 'POST');
    const refresh = await holdFirst(`${API}/connectors`, 'GET');
    await card('SENDGRID_EMAIL').getByRole('button', { name: 'Connect (QUILD)' }).click();
    await page.getByRole('button', { name: 'I understand & connect' }).click();
    await card('SENDGRID_EMAIL').getByRole('button', { name: 'Connecting...' }).waitFor();
    await page.getByRole('button', { name: 'Refresh' }).click();
    await eventually(() => refresh.seen() === 1, 'Refresh asked');
    enable.release();
    await card('SENDGRID_EMAIL').getByText('CONNECTED', { exact: true }).waitFor();
    // Refresh is answered now, with the enablements as they stood before the connect.
    await fault('/connectors', { mode: 'reply', status: 200, times: 1, method: 'GET', body: { success: true, data: { rows: [] } } });
    const answered = finishedRequest('GET', '/connectors');
    refresh.release();
    await settled([answered]);
    await enable.done();
    await refresh.done();
    checkEqual(await card('SENDGRID_EMAIL').getByTestId('connector-chip').innerText(), 'CONNECTED', 'the late answer is dropped');
    checkEqual((await localConnectors(host)).SENDGRID_EMAIL?.status, 'ENABLED', 'kept on this device');
  }, { leaf: true });

  await road.step("the newest load wins: the status page's 60 s load, answered after a Refresh's, is dropped", async () => {
    // A page of its own with the page clock installed, so the test fires the 60 s timer.
    const timed = await newPage(browser, { locale: 'en-US', timezoneId: 'UTC' });
    await timed.page.clock.install();
    const statusUrl = `${host.url}/api/status`;
    // Stands in for the service behind /api/status; the second load (the timer's) is held.
    const reply = (status, lastUpdated) => ({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({ success: true, data: { services: [{ id: 1, serviceName: 'api', status, responseTime: 20, lastCheck: lastUpdated }] }, lastUpdated }),
    });
    const replies = [reply('online', '2025-01-05T15:00:00.000Z'), reply('offline', '2025-01-05T15:01:00.000Z'), reply('online', '2025-01-05T15:02:00.000Z')];
    let asked = 0;
    let releaseTimer;
    const timerHeld = new Promise((r) => {
      releaseTimer = r;
    });
    await timed.page.route(statusUrl, async (route) => {
      const n = asked++;
      if (n === 1) await timerHeld;
      await route.fulfill(replies[Math.min(n, replies.length - 1)]);
    });
    await timed.page.goto(`${host.url}/status`);
    await timed.page.getByText('Last updated: 1/5/2025, 3:00:00 PM').waitFor();
    await timed.page.clock.runFor(60_000);
    await eventually(() => asked === 2, 'the timer loads');
    await timed.page.getByRole('button', { name: 'Refresh' }).click();
    await timed.page.getByText('Last updated: 1/5/2025, 3:02:00 PM').waitFor();
    await timed.page.getByRole('button', { name: 'Refresh', exact: true }).waitFor();
    // The timer's load is answered now, with an older state of the services.
    const answered = timed.page.waitForEvent('requestfinished', { predicate: (r) => r.url() === statusUrl, timeout: 60_000 });
    releaseTimer();
    await answered;
    await timed.page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(() => setTimeout(r, 50)), 0)));
    checkEqual(await timed.page.getByText('Last updated: 1/5/2025, 3:02:00 PM').count(), 1, 'the late answer is dropped');
    checkEqual((await timed.page.getByTestId('status-banner').innerText()).replace(/\s+/g, ' '), 'All Systems Operational All 1 services are running normally', 'banner');
    checkEqual(asked, 3, 'three loads');
    await timed.context.close();
  }, { leaf: true });

  await road.step('an open credential dialog keeps what was typed when the connectors list reloads', async () => {
    await fresh();
    await page.goto(`${host.url}/connectors`);
    await card('TWILIO_SMS').waitFor();
    let releaseEnable;
    const enableHeld = new Promise((r) => {
      releaseEnable = r;
    });
    let held = 0;
    await page.route(`${API}/connectors/enable`, async (route) => {
      held += 1;
      if (held === 1) await enableHeld;
      await route.continue();
    });
    // A managed connect runs while the own-account dialog is filled in; it ends in a reload.
    await card('TWILIO_SMS').getByRole('button', { name: 'Connect (QUILD)' }).click();
    await page.getByRole('button', { name: 'I understand & connect' }).click();
    await card('TWILIO_SMS').getByRole('button', { name: 'Connecting...' }).waitFor();
    await page.selectOption('select', 'MAILGUN_EMAIL');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await page.getByRole('button', { name: 'I understand & connect' }).click();
    await page.getByText('Configure Mailgun').waitFor();
    await page.fill('#connector-credential-apiKey', 'typed-key');
    await page.fill('#connector-configuration-domain', 'typed.example');
    const lists = (await sent('GET', '/connectors')).length;
    releaseEnable();
    await eventually(async () => (await sent('GET', '/connectors')).length > lists, 'the connect reloads the list');
    await card('TWILIO_SMS').getByText('CONNECTED', { exact: true }).waitFor();
    await page.getByText('Configure Mailgun').waitFor();
    checkEqual(await page.inputValue('#connector-credential-apiKey'), 'typed-key', 'credential kept');
    checkEqual(await page.inputValue('#connector-configuration-domain'), 'typed.example', 'configuration kept');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByText('Configure Mailgun').waitFor({ state: 'detached' });
    await card('MAILGUN_EMAIL').getByText('YOUR ACCOUNT').waitFor();
    const local = (await localConnectors(host)).MAILGUN_EMAIL;
    checkEqual(JSON.stringify([local.tier, local.credential, local.configuration]), JSON.stringify(['TIER2', '{"apiKey":"typed-key"}', '{"domain":"typed.example","region":"eu"}']), 'what was typed is stored');
    await page.unroute(`${API}/connectors/enable`);
  }, { leaf: true });

  await road.step('permission ticks clicked quickly end with the server holding the grid; a double click sends one save', async () => {
    await fresh();
    await page.goto(`${host.url}/permissions`);
    await page.getByText('Staff Roles & Permissions').waitFor();
    // The first save is held in the browser until the later clicks had their chance to send.
    const puts = [];
    let releaseFirst;
    const firstHeld = new Promise((r) => {
      releaseFirst = r;
    });
    await page.route(`${API}/permissions/roles/AGENT`, async (route) => {
      puts.push(route.request().postData());
      if (puts.length === 1) await firstHeld;
      await route.continue();
    });
    for (const key of ['VIEW_AUDIT', 'DELETE_AGENT', 'EXPORT_AUDIT']) await page.getByRole('checkbox', { name: `AGENT ${key}` }).click();
    await eventually(() => puts.length >= 3, 'the later saves sent', 3000).catch(() => {});
    releaseFirst();
    await eventually(async () => (await page.getByTestId('permission-saving').count()) === 0, 'every save done');
    const ticked = async () =>
      (await page.getByRole('checkbox').evaluateAll((els) => els.filter((e) => e.checked).map((e) => e.getAttribute('aria-label'))))
        .filter((label) => label.startsWith('AGENT '))
        .map((label) => label.slice(6))
        .sort();
    const server = async () => (await orgState()).roles.find((r) => r.role === 'AGENT').permissions.slice().sort();
    checkEqual((await server()).join(), (await ticked()).join(), 'the server holds the grid');
    check((await ticked()).includes('EXPORT_AUDIT'), 'the last tick is set');
    // A double click: one save, the box ticked.
    await page.unroute(`${API}/permissions/roles/AGENT`);
    const before = (await sent('PUT', '/permissions/roles/AGENT')).length;
    await page.getByRole('checkbox', { name: 'AGENT VIEW_DATA_FLOW' }).dblclick();
    await eventually(async () => (await page.getByTestId('permission-saving').count()) === 0 && (await sent('PUT', '/permissions/roles/AGENT')).length > before, 'the save done');
    await settled([]);
    checkEqual((await sent('PUT', '/permissions/roles/AGENT')).length, before + 1, 'one save');
    check(await page.getByRole('checkbox', { name: 'AGENT VIEW_DATA_FLOW' }).isChecked(), 'ticked');
    checkEqual((await server()).join(), (await ticked()).join(), 'the server holds the grid after the double click');
  }, { leaf: true });

  await road.step('role names and ids from the server are sent as one percent-encoded path segment', async () => {
    await fresh();
    await fault('/permissions/roles', { mode: 'reply', status: 200, times: 1, method: 'GET', body: { success: true, data: [{ role: 'SALES/LEAD', permissions: ['VIEW_DEBTORS'] }] } });
    await page.goto(`${host.url}/permissions`);
    await page.getByRole('checkbox', { name: 'SALES/LEAD VIEW_DEBTORS' }).click();
    const put = await eventually(async () => (await requests()).find((r) => r.method === 'PUT'), 'the save');
    checkEqual(put.target, '/permissions/roles/SALES%2FLEAD', 'role path');
    await fresh();
    await fault('/users', { mode: 'reply', status: 200, times: 1, method: 'GET', body: { success: true, data: [{ id: 'u/1 x?', name: 'Odd Id', email: 'odd.id@quild.local', isActive: true }] } });
    await page.goto(`${host.url}/agents`);
    await page.getByRole('button', { name: 'Deactivate' }).click();
    const toggle = await eventually(async () => (await requests()).find((r) => r.method === 'PUT'), 'the activation');
    checkEqual(toggle.target, '/users/u%2F1%20x%3F', 'user path');
    await fresh();
    const day = new Date().toISOString().slice(0, 10);
    const event = { id: 'evt/9 x', title: 'Odd id event', description: '', startDate: `${day}T10:00:00Z`, endDate: `${day}T11:00:00Z`, allDay: false, eventType: 'MANUAL' };
    await fault('/calendar/events', { mode: 'reply', status: 200, method: 'GET', body: { success: true, data: [event] } });
    await page.goto(`${host.url}/calendar`);
    await page.locator('.fc-event', { hasText: 'Odd id event' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    const removal = await eventually(async () => (await requests()).find((r) => r.method === 'DELETE'), 'the delete');
    checkEqual(removal.target, '/calendar/events/evt%2F9%20x', 'event path');
  }, { leaf: true });

  await road.step('the data-flow CSV neutralises cells a spreadsheet would run, keeping the quoting', async () => {
    await fresh();
    const connections = [
      { address: '=HYPERLINK("http://x.example","y")', type: 'incoming', status: 'connected', pid: 12, processName: '+cmd', timestamp: '2025-01-05T15:00:00.000Z' },
      { address: '-1+2', type: '@SUM(A1)', status: '\tx', pid: 13, processName: '\rreturn', timestamp: '2025-01-05T15:00:01.000Z' },
      { address: '10.0.0.1:80', type: 'outgoing', status: 'a=b', pid: 14, processName: 'plain, "quoted"', timestamp: '2025-01-05T15:00:02.000Z' },
    ];
    await fault('/audit/network-connections', { mode: 'reply', status: 200, body: { connections }, times: 1 });
    await page.goto(`${host.url}/data-flow-audit`);
    await page.getByText('+cmd').waitFor();
    const download = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Export CSV' }).click();
    const lines = readFileSync(await (await download).path(), 'utf8').split('\n');
    checkEqual(lines[1], `"'=HYPERLINK(""http://x.example"",""y"")",incoming,connected,'+cmd,12,2025-01-05T15:00:00.000Z`, 'formula and plus');
    checkEqual(lines[2], `'-1+2,'@SUM(A1),'\tx,"'\rreturn",13,2025-01-05T15:00:01.000Z`, 'minus, at, tab and carriage return');
    checkEqual(lines[3], '10.0.0.1:80,outgoing,a=b,"plain, ""quoted""",14,2025-01-05T15:00:02.000Z', 'plain values as they were');
  }, { leaf: true });

  await road.step('layout at 1280x800: long agent e-mails end in an ellipsis with a tooltip; My Requests fits with every View button in sight', async () => {
    await fresh();
    const email = 'collections.department.north-east-region@very-long-agency-domain.example.quild.local';
    await fault('/users', { mode: 'reply', status: 200, times: 1, method: 'GET', body: { success: true, data: [{ id: 'a-long', name: 'Long Mail', email, isActive: true, createdAt: '2025-01-05T15:00:00Z' }] } });
    await page.goto(`${host.url}/agents`);
    const shown = page.getByTestId('agent-email');
    await shown.waitFor();
    const box = await shown.evaluate((e) => {
      const style = getComputedStyle(e);
      const card = e.closest('[data-testid="agent-card"]').getBoundingClientRect();
      const r = e.getBoundingClientRect();
      return { title: e.title, text: e.textContent, height: r.height, lineHeight: parseFloat(style.lineHeight), cut: e.scrollWidth > e.clientWidth, overflow: style.textOverflow, right: r.right, cardRight: card.right };
    });
    checkEqual(box.title, email, 'the whole address as tooltip');
    checkEqual(box.text, email, 'the whole address in the text');
    check(box.height < box.lineHeight * 1.5, `one line, not broken: ${JSON.stringify(box)}`);
    check(box.cut && box.overflow === 'ellipsis', `cut with an ellipsis: ${JSON.stringify(box)}`);
    check(box.right <= box.cardRight, `inside its card: ${JSON.stringify(box)}`);
    await screenshot(page, 'robust-agent-email');

    await page.goto(`${host.url}/my-requests`);
    await page.locator('tbody tr').nth(2).waitFor();
    const fit = await page.locator('table').evaluate((table) => {
      const scroller = table.parentElement;
      const edge = scroller.getBoundingClientRect().right;
      const views = Array.from(table.querySelectorAll('tbody button'), (b) => b.getBoundingClientRect().right);
      return { scrollWidth: scroller.scrollWidth, clientWidth: scroller.clientWidth, edge, views, page: document.documentElement.scrollWidth };
    });
    check(fit.scrollWidth <= fit.clientWidth, `no sideways scroll: ${JSON.stringify(fit)}`);
    check(fit.views.length === 3 && fit.views.every((right) => right <= fit.edge), `every View button in sight: ${JSON.stringify(fit)}`);
    check(fit.page <= 1280, `the window does not scroll sideways: ${JSON.stringify(fit)}`);
    await screenshot(page, 'robust-my-requests');
  }, { leaf: true });

  return road.results;
}
