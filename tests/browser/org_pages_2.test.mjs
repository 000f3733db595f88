// The audit log, data-flow audit, calendar, service status and support pages against the
// organisation API stand-in over real loopback HTTP (the page's API server host, which is also
// its development addresses, mapped to this module's dev backend) and the real native side:
// paging and encoded searches, the session-expiry text, the export window with and without a
// token, the data-flow table and its CSV file, the calendar's views, edits and request range
// west and east of UTC, the status page and its timer, and the support requests.
import { readFileSync } from 'node:fs';
import { Road, apiHostArg, check, checkEqual, eventually, newPage, postJson, screenshot } from './lib/harness.mjs';
import { call, signInAndUnlock } from './lib/records.mjs';

const API = 'http://localhost:3000';
const EXPIRY = 'Your session has expired. Please log out and log in again.';

// The calendar's request range for a shown date, as the page must compute it: 00:00 local on the
// first day of the month before to 00:00 local on the last day of the month after.
const pad = (n) => String(n).padStart(2, '0');
const dayOf = (year, month, day) => {
  const d = new Date(Date.UTC(year, month, day));
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
};

export default async function orgPages2(ctx) {
  const backend = await ctx.startBackend();
  const browser = await ctx.launchBrowser({ args: [apiHostArg(backend.url)] });
  const dataDir = ctx.newDataDir();
  const host = await ctx.startHost(dataDir, backend);
  await ctx.expectServed(host);

  const control = (body, path = '/__control') => postJson(`${backend.url}${path}`, body);
  const fault = (path, settings) => control({ path, ...settings });
  const requests = async () => (await control({ requests: true })).requests;
  const sent = async (method, path) => (await requests()).filter((r) => r.method === method && r.path === path);
  const header = (r, name) => r.headers.find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1];
  const freshLog = () => control({ reset: true });

  // A page in its own browser context; every alert and confirmation box is recorded and answered
  // by `answerBoxes` (accept by default).
  async function openPage(options = {}) {
    const session = await newPage(browser, { locale: 'en-US', timezoneId: 'UTC', ...options });
    session.boxes = [];
    session.answer = true;
    session.page.on('dialog', async (dialog) => {
      session.boxes.push(`${dialog.type()}: ${dialog.message()}`);
      if (session.answer) await dialog.accept();
      else await dialog.dismiss();
    });
    return session;
  }

  await signInAndUnlock(host);
  let token = await call(host, 'get_auth_token');
  const results = [];

  // ---------------------------------------------------------------------------------------
  const audit = new Road('audit logs');
  {
    const { page, context } = await openPage();
    const rows = page.locator('tbody tr');
    const totals = () => page.getByTestId('audit-totals').innerText();
    const showing = () => page.getByTestId('audit-showing').innerText();
    const logRequests = async () => (await sent('GET', '/audit/logs')).map((r) => r.target);

    await audit.step('first page of 20 with the totals, the footer and an entry in its detail view', async () => {
      await freshLog();
      await page.goto(`${host.url}/audit`);
      await page.getByTestId('audit-showing').waitFor();
      checkEqual(await logRequests().then((t) => t.join()), '/audit/logs?page=1&limit=20&search=', 'request');
      const [get] = await sent('GET', '/audit/logs');
      checkEqual(header(get, 'Authorization'), `Bearer ${token}`, 'Authorization');
      checkEqual(await rows.count(), 20, 'rows');
      checkEqual((await totals()).replace(/\s+/g, ' '), 'Total: 45 logs Page 1 of 3', 'totals line');
      checkEqual(await showing(), 'Showing 1 to 20 of 45 results', 'footer');
      check(await page.getByRole('button', { name: 'Previous page' }).isDisabled(), 'previous disabled on page 1');
      checkEqual(
        (await rows.nth(0).locator('td').allInnerTexts()).slice(0, 5).join('|'),
        'CREATE|Demo User\ndemo@quild.local|debtor\nID: ent-500|192.168.1.10|Jan 5, 2025, 03:07 PM',
        'first row',
      );
      // The eleventh entry has no user; the ninth has an action code outside the colour table.
      checkEqual((await rows.nth(10).locator('td').allInnerTexts()).slice(0, 2).join('|'), 'UPDATE|Unknown\nN/A', 'row without user');
      const badge = rows.nth(8).locator('td').first().locator('span');
      checkEqual(await badge.innerText(), 'INSERT_DEBT', 'code outside the table');
      checkEqual(await badge.evaluate((e) => getComputedStyle(e).color), 'rgb(107, 114, 128)', 'grey badge');
      checkEqual(
        await rows.nth(0).locator('td span').first().evaluate((e) => getComputedStyle(e).backgroundColor),
        'rgb(209, 250, 229)',
        'CREATE badge background',
      );
      // Details of an object: indented JSON; an empty object: no block. ✕ and the dimmed area close.
      await rows.nth(0).getByRole('button', { name: 'View details' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByText('Audit Log Details').waitFor();
      checkEqual(
        await dialog.locator('pre').innerText(),
        JSON.stringify({ field: 'status', from: 'ACTIVE', to: 'PAID', amounts: [120.5, 80] }, null, 2),
        'details block',
      );
      await dialog.getByRole('button', { name: 'Close' }).click();
      await dialog.waitFor({ state: 'detached' });
      await rows.nth(1).getByRole('button', { name: 'View details' }).click();
      await dialog.getByText('IP Address').waitFor();
      checkEqual(await dialog.locator('pre').count(), 0, 'no details block for {}');
      await page.mouse.click(10, 400);
      await dialog.waitFor({ state: 'detached' });
    });

    await audit.step('next and previous pages; the last page shows 41 to 45', async () => {
      await freshLog();
      await page.getByRole('button', { name: 'Next page' }).click();
      await eventually(async () => (await showing()) === 'Showing 21 to 40 of 45 results', 'page 2');
      await page.getByRole('button', { name: 'Next page' }).click();
      await eventually(async () => (await showing()) === 'Showing 41 to 45 of 45 results', 'page 3');
      checkEqual(await rows.count(), 5, 'rows on the last page');
      check(await page.getByRole('button', { name: 'Next page' }).isDisabled(), 'next disabled on the last page');
      checkEqual((await totals()).replace(/\s+/g, ' '), 'Total: 45 logs Page 3 of 3', 'totals on page 3');
      checkEqual(
        (await logRequests()).join(),
        '/audit/logs?page=2&limit=20&search=,/audit/logs?page=3&limit=20&search=',
        'one request per page change',
      );
    });

    await audit.step('a search that needs encoding asks once, for page 1; typed text waits for the next load', async () => {
      await freshLog();
      const box = page.getByPlaceholder('Search by user or resource...');
      await box.fill('R&D rep');
      await box.press('Enter');
      await eventually(async () => (await showing()) === 'Showing 1 to 9 of 9 results', 'the search result');
      checkEqual((await logRequests()).join(), '/audit/logs?page=1&limit=20&search=R%26D%20rep', 'one request, encoded');
      checkEqual(await rows.nth(0).locator('td').nth(2).innerText(), 'R&D report\nID: ent-504', 'a matching row');
      // Typed but not searched: nothing is sent until Refresh, which then uses the typed text.
      await freshLog();
      await box.fill('Zoë Å');
      check((await logRequests()).length === 0, 'typing sends nothing');
      await page.getByRole('button', { name: 'Refresh' }).click();
      await eventually(async () => (await logRequests()).length === 1, 'refresh');
      checkEqual((await logRequests())[0], '/audit/logs?page=1&limit=20&search=Zo%C3%AB%20%C3%85', 'non-ASCII search');
      await eventually(async () => (await totals()).startsWith('Total: 14 logs'), 'fourteen entries of Zoë');
    });

    await audit.step('Export CSV opens the export address with the encoded search in a new window, without the token', async () => {
      await freshLog();
      const box = page.getByPlaceholder('Search by user or resource...');
      await box.fill('R&D rep');
      const popup = page.waitForEvent('popup');
      await page.getByRole('button', { name: 'Export CSV' }).click();
      await popup;
      const exported = await eventually(async () => (await sent('GET', '/api/audit/export/csv'))[0], 'the export request');
      checkEqual(exported.target, '/api/audit/export/csv?search=R%26D%20rep', 'export address');
      checkEqual(header(exported, 'Authorization'), undefined, 'no token on the export');
      checkEqual(new URL(page.url()).pathname, '/audit', 'the page stays');
      for (const other of context.pages()) if (other !== page) await other.close();
    });

    await audit.step('a 401 shows the session-expiry text; other failures their own message; success false an empty table', async () => {
      const expectError = async (text) => {
        await page.getByRole('button', { name: 'Refresh' }).click();
        await page.getByRole('alert').filter({ hasText: text }).waitFor();
        await page.getByText('No audit logs found').waitFor();
        checkEqual(await totals(), 'Total: 0 logs', 'totals after a failure');
        checkEqual(await page.getByTestId('audit-showing').count(), 0, 'no footer');
      };
      await fault('/audit/logs', { mode: 'reply', status: 401, body: { success: false, error: 'Unauthorized' }, times: 1 });
      await expectError(EXPIRY);
      await fault('/audit/logs', { mode: 'reply', status: 500, times: 1 });
      await expectError('API Error: 500 Internal Server Error');
      // A reply that is not JSON: the parser's complaint names a token, so it reads as expiry.
      await fault('/audit/logs', { mode: 'reply', status: 200, body: '<html>busy</html>', contentType: 'text/html', times: 1 });
      await expectError(EXPIRY);
      await fault('/audit/logs', { mode: 'refuse', times: 1 });
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByText('No audit logs found').waitFor();
      checkEqual(await page.getByRole('alert').count(), 0, 'no error text for success false');
      await screenshot(page, 'org-audit-failure');
    });

    await audit.step('without a stored token: no Authorization header, the expiry text, and Export CSV opens nothing', async () => {
      await freshLog();
      await call(host, 'logout');
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByRole('alert').filter({ hasText: EXPIRY }).waitFor();
      const [get] = await sent('GET', '/audit/logs');
      checkEqual(header(get, 'Authorization'), undefined, 'no Authorization header');
      let opened = 0;
      page.on('popup', () => {
        opened += 1;
      });
      // The load above found no token; the click opens nothing, then or later.
      await page.getByRole('button', { name: 'Export CSV' }).click();
      await page.waitForTimeout(1000);
      checkEqual(opened, 0, 'windows opened without a token');
      checkEqual((await sent('GET', '/api/audit/export/csv')).length, 0, 'export requests without a token');
      await signInAndUnlock(host);
      token = await call(host, 'get_auth_token');
    });
    await context.close();
  }
  results.push(...audit.results);

  // ---------------------------------------------------------------------------------------
  const flow = new Road('data-flow audit');
  {
    const { page, context } = await openPage();
    const figures = async () =>
      [await page.getByTestId('flow-total').innerText(), await page.getByTestId('flow-active').innerText(), await page.getByTestId('flow-directions').innerText()].join(
        ' | ',
      );
    const rowTexts = async (i) => (await page.locator('tbody tr').nth(i).locator('td').allInnerTexts()).join('|');
    let opened;

    await flow.step('the stand-in connections with their fallbacks and the three figures', async () => {
      await freshLog();
      await page.goto(`${host.url}/data-flow-audit`);
      await page.locator('tbody tr').nth(4).waitFor();
      opened = await page.getByText(/^Last refreshed: /).innerText();
      const [get] = await sent('GET', '/audit/network-connections');
      checkEqual(header(get, 'Authorization'), `Bearer ${token}`, 'Authorization');
      checkEqual(await page.locator('header h1').innerText(), 'Data Flow Audit', 'header title');
      checkEqual(await figures(), '5 | 2 | 2 / 3', 'figures');
      checkEqual((await rowTexts(0)).split('|').slice(0, 5).join('|'), '127.0.0.1:5433|incoming|connected|node.exe|4312', 'full row');
      checkEqual((await rowTexts(2)).split('|').slice(0, 5).join('|'), '172.16.4.2:5432|outgoing|disconnected|node worker|5120', 'named by name');
      checkEqual((await rowTexts(3)).split('|').slice(0, 5).join('|'), '127.0.0.1:9229|incoming|unknown|Unknown|N/A', 'remote and local address only');
      const status = page.locator('tbody tr').nth(4).locator('td').nth(2).locator('span');
      checkEqual(await status.evaluate((e) => getComputedStyle(e).color), 'rgb(245, 158, 11)', 'connecting in amber');
    });

    await flow.step('Export CSV downloads the list as data-flow-audit-<UTC date>.csv, quoting the value that needs it', async () => {
      const download = page.waitForEvent('download');
      await page.getByRole('button', { name: 'Export CSV' }).click();
      const file = await download;
      checkEqual(file.suggestedFilename(), `data-flow-audit-${new Date().toISOString().slice(0, 10)}.csv`, 'file name');
      const text = readFileSync(await file.path(), 'utf8');
      const lines = text.split('\n');
      checkEqual(lines.length, 6, 'header and five lines, no line feed at the end');
      checkEqual(lines[0], 'Address,Type,Status,Process,PID,Timestamp', 'header');
      checkEqual(lines[1], '127.0.0.1:5433,incoming,connected,node.exe,4312,2025-01-05T15:00:00.000Z', 'plain line');
      check(/^127\.0\.0\.1:9229,incoming,unknown,Unknown,0,\d{4}-\d\d-\d\dT[\d:.]+Z$/.test(lines[4]), `fallback line: ${lines[4]}`);
      checkEqual(lines[5], '10.0.0.7:8080,outgoing,connecting,"node ""api"", cluster worker",6001,2025-01-05T15:00:02.000Z', 'quoted value');
    });

    await flow.step('a failed load shows its failure and no invented rows; the last-refreshed time stays', async () => {
      await fault('/audit/network-connections', { mode: 'reply', status: 503, times: 1 });
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByRole('alert').filter({ hasText: 'Failed to fetch network connections' }).waitFor();
      await page.getByText('No connections found').waitFor();
      await page.getByText('Click Refresh to scan for active connections').waitFor();
      checkEqual(await figures(), '0 | 0 | 0 / 0', 'figures after a failure');
      checkEqual(await page.getByText(/^Last refreshed: /).innerText(), opened, 'last refreshed kept');
      const download = page.waitForEvent('download');
      await page.getByRole('button', { name: 'Export CSV' }).click();
      checkEqual(readFileSync(await (await download).path(), 'utf8'), 'Address,Type,Status,Process,PID,Timestamp', 'header only');
      // A reply without a connections list fails as well.
      await fault('/audit/network-connections', { mode: 'reply', status: 200, body: { data: [] }, times: 1 });
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByRole('alert').filter({ hasText: 'Failed to fetch connections' }).waitFor();
      await screenshot(page, 'org-data-flow-failure');
      await page.getByRole('button', { name: 'Refresh' }).click();
      await eventually(async () => (await figures()) === '5 | 2 | 2 / 3', 'the list back');
      checkEqual(await page.getByRole('alert').count(), 0, 'the failure cleared');
    });
    await context.close();
  }
  results.push(...flow.results);

  // ---------------------------------------------------------------------------------------
  const calendar = new Road('calendar');
  {
    // The page's clock is fixed to noon UTC on the 15th of the month that the stand-in's seeds lie in.
    const seeded = await (await fetch(`${backend.url}/calendar/events`, { headers: { Authorization: `Bearer ${token}` } })).json();
    const first = seeded.data.find((e) => e.title === 'Payment due: Lena Fischer').startDate;
    const [year, month] = first.split('-').map(Number);
    const m = month - 1;
    const now = new Date(Date.UTC(year, m, 15, 12, 0, 0));
    const session = await openPage();
    const { page, context } = session;
    await page.clock.setFixedTime(now);
    const eventsRequests = async () => (await sent('GET', '/calendar/events')).map((r) => r.target);
    const monthRange = (y, mm) =>
      `/calendar/events?startDate=${dayOf(y, mm - 1, 1)}T00:00:00.000Z&endDate=${dayOf(y, mm + 2, 0)}T00:00:00.000Z`;
    const eventEl = (title) => page.locator('.fc-event', { hasText: title });
    // A day cell of the month shown (not one of the neighbouring months' days in the grid).
    const shownDay = (y, mm, d) => page.locator(`.fc-daygrid-day[data-date="${dayOf(y, mm, d)}"]:not(.fc-day-other)`);
    const dialog = page.getByRole('dialog');
    const nextBox = async (from) => eventually(() => session.boxes.length > from && session.boxes[from], 'a message box');

    await calendar.step('the month view shows the stand-in events in their colours; the range asked is three months', async () => {
      await freshLog();
      await control({ reset: true }, '/__control/org');
      await page.goto(`${host.url}/calendar`);
      await eventEl('Team review').waitFor();
      checkEqual((await eventsRequests()).join(), monthRange(year, m), 'request range');
      for (const title of ['Payment due: Lena Fischer', 'Follow-up call: Tomasz Nowak', 'Court hearing']) await eventEl(title).waitFor();
      checkEqual(
        await eventEl('Payment due: Lena Fischer').evaluate((e) => getComputedStyle(e).backgroundColor),
        'rgb(239, 68, 68)',
        'payment due in red',
      );
      const dot = async (title) => eventEl(title).locator('.fc-daygrid-event-dot').evaluate((e) => getComputedStyle(e).borderTopColor);
      checkEqual(await dot('Follow-up call: Tomasz Nowak'), 'rgb(245, 158, 11)', 'follow up in amber');
      checkEqual(await dot('Team review'), 'rgb(59, 130, 246)', 'manual in blue');
      checkEqual(await dot('Court hearing'), 'rgb(59, 130, 246)', 'a type outside the table keeps the default');
      checkEqual(await page.getByRole('button', { name: 'Month' }).getAttribute('aria-pressed'), 'true', 'Month selected');
      await screenshot(page, 'org-calendar-month');
    });

    await calendar.step('week, day and list views switch without loading and show the stand-in events of their range', async () => {
      await freshLog();
      // The stand-in's events that start within `days` days from the given day of the shown month.
      const startingIn = (fromDay, days) =>
        seeded.data
          .filter((e) => Date.parse(e.startDate) >= Date.UTC(year, m, fromDay) && Date.parse(e.startDate) < Date.UTC(year, m, fromDay + days))
          .map((e) => e.title)
          .sort()
          .join('|');
      const sunday = 15 - new Date(Date.UTC(year, m, 15)).getUTCDay();
      const shownTitles = (view) =>
        page
          .locator(`.fc-${view}-view ${view === 'listWeek' ? '.fc-list-event-title' : '.fc-event-title'}`)
          .allInnerTexts()
          .then((titles) => titles.sort().join('|'));
      const expectShown = async (view, expected) => {
        let seen = null;
        await eventually(async () => (seen = await shownTitles(view)) === expected, 'the events shown').catch(() =>
          checkEqual(seen, expected, `events of the ${view} view`),
        );
      };
      // The week of the 15th (weeks start on Sunday) always holds one of the seeds of the 12th and the 17th.
      const week = startingIn(sunday, 7);
      check(week !== '', 'seeded events in the week shown');
      for (const [label, view, expected] of [
        ['Week', 'timeGridWeek', week],
        ['Day', 'timeGridDay', startingIn(15, 1)],
        ['List', 'listWeek', week],
        ['Month', 'dayGridMonth', null],
      ]) {
        await page.getByRole('button', { name: label, exact: true }).click();
        await page.locator(`.fc-${view}-view`).waitFor();
        checkEqual(await page.getByRole('button', { name: label, exact: true }).getAttribute('aria-pressed'), 'true', `${label} selected`);
        if (expected !== null) await expectShown(view, expected);
        if (view === 'timeGridWeek') await screenshot(page, 'org-calendar-week');
      }
      checkEqual((await eventsRequests()).length, 0, 'no loads for view changes');
      // The day view two days on shows the seed of the 17th; Today and Month come back.
      await page.getByRole('button', { name: 'Day', exact: true }).click();
      for (let i = 0; i < 2; i += 1) {
        await page.getByRole('button', { name: 'Next' }).click();
        await page.locator(`.fc-timeGridDay-view .fc-day[data-date="${dayOf(year, m, 16 + i)}"]`).first().waitFor();
      }
      check(startingIn(17, 1) !== '', 'a seeded event on the 17th');
      await expectShown('timeGridDay', startingIn(17, 1));
      await page.getByRole('button', { name: 'Today' }).click();
      await page.locator(`.fc-timeGridDay-view .fc-day[data-date="${dayOf(year, m, 15)}"]`).first().waitFor();
      await page.getByRole('button', { name: 'Month', exact: true }).click();
      await shownDay(year, m, 15).waitFor();
      await eventEl('Team review').waitFor();
    });

    await calendar.step('→ shows the next month with its events once loaded; ← and Today come back', async () => {
      await freshLog();
      await page.getByRole('button', { name: 'Next' }).click();
      await shownDay(year, m + 1, 15).waitFor();
      await eventEl('Payment due: Anna Berg').waitFor();
      checkEqual((await eventsRequests()).join(), monthRange(year, m + 1), 'range of the next month');
      checkEqual(await page.getByRole('button', { name: 'Month' }).getAttribute('aria-pressed'), 'true', 'still the month view');
      await page.getByRole('button', { name: 'Previous' }).click();
      await shownDay(year, m, 15).waitFor();
      await eventEl('Team review').waitFor();
      await page.getByRole('button', { name: 'Next' }).click();
      await shownDay(year, m + 1, 15).waitFor();
      await page.getByRole('button', { name: 'Today' }).click();
      await shownDay(year, m, 15).waitFor();
      await eventEl('Team review').waitFor();
      checkEqual(
        (await eventsRequests()).join(),
        [monthRange(year, m + 1), monthRange(year, m), monthRange(year, m + 1), monthRange(year, m)].join(),
        'one load per move',
      );
    });

    await calendar.step('an event created from "Add Event" (local times), edited, and deleted after a confirmation', async () => {
      await freshLog();
      await page.getByRole('button', { name: 'Add Event' }).click();
      await dialog.getByText('New Event').waitFor();
      const day = dayOf(year, m, 15);
      checkEqual(await page.inputValue('#event-start'), `${day}T12:00`, 'start prefilled in local time');
      checkEqual(await page.inputValue('#event-end'), `${day}T13:00`, 'end an hour later');
      checkEqual(await page.inputValue('#event-type'), 'MANUAL', 'type');
      await page.fill('#event-title', 'Call Anna');
      await page.fill('#event-description', ' about the plan ');
      await page.selectOption('#event-type', 'FOLLOW_UP');
      await dialog.getByRole('button', { name: 'Create' }).click();
      await dialog.waitFor({ state: 'detached' });
      await eventEl('Call Anna').waitFor();
      const [post] = await sent('POST', '/calendar/events');
      checkEqual(
        post.body,
        JSON.stringify({
          title: 'Call Anna',
          description: ' about the plan ',
          startDate: `${day}T12:00`,
          endDate: `${day}T13:00`,
          allDay: false,
          eventType: 'FOLLOW_UP',
        }),
        'create body',
      );
      checkEqual(header(post, 'Authorization'), `Bearer ${token}`, 'Authorization');

      // Edit: the dialog shows the entry; the update sends the form to its id.
      await freshLog();
      await eventEl('Call Anna').click();
      await dialog.getByText('Edit Event').waitFor();
      checkEqual(await page.inputValue('#event-title'), 'Call Anna', 'title in the form');
      checkEqual(await page.inputValue('#event-start'), `${day}T12:00`, 'start in the form');
      await page.fill('#event-title', 'Call Anna Berg');
      await dialog.getByRole('button', { name: 'Update' }).click();
      await dialog.waitFor({ state: 'detached' });
      await eventEl('Call Anna Berg').waitFor();
      const [put] = (await requests()).filter((r) => r.method === 'PUT');
      check(/^\/calendar\/events\/evt-\d+$/.test(put.path), `update path ${put.path}`);
      const id = put.path.split('/').pop();
      checkEqual(JSON.parse(put.body).title, 'Call Anna Berg', 'updated title');

      // An entry with a debtor id keeps it; a whole-day entry goes back in its date-only form.
      await freshLog();
      await eventEl('Payment due: Lena Fischer').click();
      await dialog.getByText('Edit Event').waitFor();
      checkEqual(await page.inputValue('#event-start'), '', 'a date-only start leaves the input blank');
      await dialog.getByRole('button', { name: 'Update' }).click();
      await dialog.waitFor({ state: 'detached' });
      const [kept] = (await requests()).filter((r) => r.method === 'PUT');
      checkEqual(
        kept.body,
        JSON.stringify({
          title: 'Payment due: Lena Fischer',
          description: 'Second instalment',
          startDate: dayOf(year, m, 10),
          endDate: dayOf(year, m, 11),
          allDay: true,
          eventType: 'PAYMENT_DUE',
          debtorId: 'deb-1003',
        }),
        'body of an unchanged whole-day entry',
      );

      // Delete: cancelled first (nothing sent), then accepted.
      await freshLog();
      await eventEl('Call Anna Berg').click();
      await dialog.getByText('Edit Event').waitFor();
      const before = session.boxes.length;
      session.answer = false;
      await dialog.getByRole('button', { name: 'Delete' }).click();
      checkEqual(await nextBox(before), 'confirm: Are you sure you want to delete this event?', 'confirmation');
      await dialog.getByText('Edit Event').waitFor();
      checkEqual((await requests()).filter((r) => r.method === 'DELETE').length, 0, 'nothing deleted on cancel');
      session.answer = true;
      await dialog.getByRole('button', { name: 'Delete' }).click();
      await dialog.waitFor({ state: 'detached' });
      await eventually(async () => (await eventEl('Call Anna Berg').count()) === 0, 'the event gone');
      const [del] = (await requests()).filter((r) => r.method === 'DELETE');
      checkEqual(del.path, `/calendar/events/${id}`, 'delete path');
    });

    await calendar.step('a refused save keeps the dialog with an alert; a selected day opens a whole-day event', async () => {
      // Only the save: a reload of the events in between must neither fail nor use the fault up.
      await fault('/calendar/events', { method: 'POST', mode: 'reply', status: 500, times: 1 });
      await page.locator(`.fc-daygrid-day[data-date="${dayOf(year, m, 22)}"]`).click();
      await dialog.getByText('New Event').waitFor();
      checkEqual(await page.isChecked('#event-all-day'), true, 'a day selection is all day');
      await page.fill('#event-title', 'Filed documents');
      const before = session.boxes.length;
      await dialog.getByRole('button', { name: 'Create' }).click();
      checkEqual(await nextBox(before), 'alert: Failed to save event', 'save alert');
      checkEqual(await page.inputValue('#event-title'), 'Filed documents', 'the form kept');
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
    });

    await calendar.step('Generate Events asks first, posts without a body, loads and then says so', async () => {
      await freshLog();
      let before = session.boxes.length;
      session.answer = false;
      await page.getByRole('button', { name: 'Generate Events' }).click();
      checkEqual(await nextBox(before), 'confirm: Generate events from debtor data?', 'confirmation');
      checkEqual((await sent('POST', '/calendar/generate')).length, 0, 'nothing sent on cancel');
      session.answer = true;
      before = session.boxes.length;
      await page.getByRole('button', { name: 'Generate Events' }).click();
      checkEqual(await nextBox(before + 1), 'alert: Events generated successfully!', 'success alert');
      await eventEl('Payment due: Tomasz Nowak').waitFor();
      const [post] = await sent('POST', '/calendar/generate');
      checkEqual(post.body, '', 'no body');
      checkEqual(header(post, 'Content-Type'), 'application/json', 'Content-Type all the same');
      check((await eventsRequests()).length === 1, 'loaded again before the alert');
      await fault('/calendar/generate', { mode: 'reply', status: 500, times: 1 });
      before = session.boxes.length;
      await page.getByRole('button', { name: 'Generate Events' }).click();
      checkEqual(await nextBox(before + 1), 'alert: Failed to generate events', 'failure alert');
    });
    await context.close();

    await calendar.step('the request range and the "Add Event" times west and east of UTC', async () => {
      const cases = [
        ['America/Los_Angeles', '2025-01-10T12:00:00Z', '2024-12-01T08:00:00.000Z', '2025-02-28T08:00:00.000Z', '2025-01-10T04:00'],
        ['America/Los_Angeles', '2025-03-15T12:00:00Z', '2025-02-01T08:00:00.000Z', '2025-04-30T07:00:00.000Z', '2025-03-15T05:00'],
        ['Asia/Tokyo', '2025-01-10T12:00:00Z', '2024-11-30T15:00:00.000Z', '2025-02-27T15:00:00.000Z', '2025-01-10T21:00'],
        ['Asia/Tokyo', '2024-12-31T20:00:00Z', '2024-11-30T15:00:00.000Z', '2025-02-27T15:00:00.000Z', '2025-01-01T05:00'],
      ];
      for (const [zone, at, start, end, localNow] of cases) {
        await freshLog();
        const zoned = await openPage({ timezoneId: zone });
        await zoned.page.clock.setFixedTime(new Date(at));
        await zoned.page.goto(`${host.url}/calendar`);
        await zoned.page.getByRole('button', { name: 'Add Event' }).waitFor();
        const targets = await eventually(async () => {
          const t = (await sent('GET', '/calendar/events')).map((r) => r.target);
          return t.length ? t : null;
        }, 'the events request');
        checkEqual(targets.join(), `/calendar/events?startDate=${start}&endDate=${end}`, `range in ${zone} at ${at}`);
        await zoned.page.getByRole('button', { name: 'Add Event' }).click();
        checkEqual(await zoned.page.inputValue('#event-start'), localNow, `"Add Event" start in ${zone}`);
        await zoned.context.close();
      }
    });
  }
  results.push(...calendar.results);

  // ---------------------------------------------------------------------------------------
  const status = new Road('service status');
  {
    const { page, context } = await openPage();
    const banner = () => page.getByTestId('status-banner').innerText();
    const cards = page.getByTestId('service-card');
    const statusUrl = `${host.url}/api/status`;
    // Stands in for the service behind /api/status (nothing in the system serves it).
    let reply = null;
    let hold = null;
    const handler = async (route) => {
      if (hold) await hold;
      if (reply === null) return route.fallback();
      return route.fulfill(reply);
    };

    await status.step("/api/status is read from the page's own origin, whose page-shell answer shows the failure view", async () => {
      await freshLog();
      const asked = page.waitForRequest(statusUrl);
      await page.goto(`${host.url}/status`);
      const request = await asked;
      checkEqual(request.headers().authorization, `Bearer ${token}`, 'Authorization');
      checkEqual(request.headers()['content-type'], 'application/json', 'Content-Type');
      await page.getByRole('alert').filter({ hasText: /^Error: Unexpected token '<'/ }).waitFor();
      await page.getByText('No updates yet').waitFor();
      checkEqual((await banner()).replace(/\s+/g, ' '), 'Partial Service Disruption 0/0 services operational', 'banner');
      checkEqual(await cards.count(), 0, 'no cards');
      checkEqual((await sent('GET', '/api/status')).length, 0, 'nothing asked of the API server');
    });

    await status.step('all operational, then a partial disruption through Refresh, then a failure that keeps the cards', async () => {
      await page.route(statusUrl, handler);
      const json = (services, lastUpdated = '2025-01-05T15:00:00.000Z') => ({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({ success: true, data: { services }, lastUpdated }),
      });
      const service = (id, serviceName, s, responseTime, statusMessage = '') => ({
        id,
        serviceName,
        status: s,
        responseTime,
        statusMessage,
        lastCheck: '2025-01-05T14:59:30.000Z',
      });
      reply = json([service(1, 'api', 'online', 120), service(2, 'jobs', 'online', 0), service(3, 'mail relay', 'online', null)]);
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByText('All Systems Operational').waitFor();
      checkEqual((await banner()).replace(/\s+/g, ' '), 'All Systems Operational All 3 services are running normally', 'banner');
      checkEqual(await page.getByRole('alert').count(), 0, 'the error box gone');
      await page.getByText('Last updated: 1/5/2025, 3:00:00 PM').waitFor();
      checkEqual((await cards.allInnerTexts()).map((t) => t.replace(/\s+/g, ' ')).join(' / '),
        'API Online 120ms Checked: 2:59:30 PM / Background Jobs Online 0ms Checked: 2:59:30 PM / Mail Relay Online Checked: 2:59:30 PM', 'cards');

      let release;
      hold = new Promise((r) => {
        release = r;
      });
      reply = json([
        service(1, 'api', 'online', 120),
        service(2, 'database', 'degraded', 900, 'Slow queries'),
        service(3, 'connectors', 'under maintenance', null),
        service(4, 'dashboard', 'online', 40),
      ]);
      await page.getByRole('button', { name: 'Refresh' }).click();
      const busy = page.getByRole('button', { name: 'Refreshing...' });
      await busy.waitFor();
      check(await busy.isDisabled(), 'disabled while refreshing');
      release();
      hold = null;
      await page.getByText('Partial Service Disruption').waitFor();
      checkEqual((await banner()).replace(/\s+/g, ' '), 'Partial Service Disruption 2/4 services operational', 'banner');
      const third = cards.nth(2);
      checkEqual((await third.innerText()).replace(/\s+/g, ' '), 'Connectors Under Maintenance Checked: 2:59:30 PM', 'own status text');
      checkEqual(await third.evaluate((e) => getComputedStyle(e).borderTopColor), 'rgb(254, 202, 202)', 'red border of offline');
      await page.getByText('Slow queries').waitFor();

      reply = { status: 500, contentType: 'application/json', body: '{}' };
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByRole('alert').filter({ hasText: 'Error: Failed to fetch status' }).waitFor();
      checkEqual(await cards.count(), 4, 'cards kept');
      await page.getByText('Last updated: 1/5/2025, 3:00:00 PM').waitFor();
      await screenshot(page, 'org-status');
      await page.unroute(statusUrl, handler);
    });
    await context.close();

    await status.step('the page loads again every 60 s, and the timer stops when the page is left', async () => {
      const timed = await openPage();
      await timed.page.clock.install();
      let asked = 0;
      timed.page.on('request', (r) => {
        if (r.url() === statusUrl) asked += 1;
      });
      await timed.page.goto(`${host.url}/status`);
      await timed.page.getByText('Partial Service Disruption').waitFor();
      checkEqual(asked, 1, 'the first load');
      await timed.page.clock.runFor(60_000);
      await eventually(() => asked === 2, 'a load after 60 s');
      await timed.page.clock.runFor(59_000);
      checkEqual(asked, 2, 'nothing before the next minute');
      await timed.page.clock.runFor(1_000);
      await eventually(() => asked === 3, 'a load after 120 s');
      await timed.page.getByRole('link', { name: 'Support', exact: true }).click();
      await timed.page.getByText('Contact QUILD Owner').waitFor();
      await timed.page.clock.runFor(300_000);
      await timed.page.getByText('Contact QUILD Owner').waitFor();
      checkEqual(asked, 3, 'no load after leaving the page');
      await timed.context.close();
    });
  }
  results.push(...status.results);

  // ---------------------------------------------------------------------------------------
  const support = new Road('support requests');
  {
    const { page, context } = await openPage();
    const posts = () => sent('POST', '/api/support/tickets');
    const send = page.getByRole('button', { name: 'Send to QUILD Owner' });

    await support.step('a request sent: "Sending..." while it runs, the exact body, then the sent card', async () => {
      await freshLog();
      await control({ reset: true }, '/__control/org');
      await page.goto(`${host.url}/support`);
      await send.click();
      checkEqual(await page.locator('#support-subject').evaluate((e) => e.validity.valueMissing), true, 'subject required');
      checkEqual((await posts()).length, 0, 'an empty form is not sent');
      checkEqual(await page.inputValue('#support-category'), 'OTHER', 'category Other at first');
      await page.fill('#support-subject', 'Cannot export');
      await page.fill('#support-message', 'The export\nstops   half-way.');
      await page.selectOption('#support-category', 'BUG');
      await fault('/api/support/tickets', { mode: 'pass', delayMs: 1500, times: 1 });
      await send.click();
      const busy = page.getByRole('button', { name: 'Sending...' });
      await busy.waitFor();
      check(await busy.isDisabled(), 'disabled while sending');
      await page.getByText('✅ Request Sent!').waitFor();
      await page.getByText('Your support request has been sent. Our support team will review it and get back to you shortly.').waitFor();
      const [post] = await posts();
      checkEqual(
        post.body,
        JSON.stringify({
          organizationId: 'org1',
          subject: 'Cannot export',
          message: 'The export\nstops   half-way.',
          category: 'BUG',
          openedByEmail: 'support-requests@quild.local',
          isPersonal: true,
        }),
        'request body',
      );
      checkEqual(header(post, 'Authorization'), `Bearer ${token}`, 'Authorization');
      checkEqual((await posts()).length, 1, 'sent once');
      await page.getByRole('button', { name: 'Send Another Request' }).click();
      checkEqual(
        [await page.inputValue('#support-subject'), await page.inputValue('#support-message'), await page.inputValue('#support-category')].join('|'),
        '||OTHER',
        'an empty form',
      );
    });

    await support.step("a refused send shows the service's error and keeps what was typed", async () => {
      await page.fill('#support-subject', '   ');
      await page.fill('#support-message', 'blank subject');
      await page.selectOption('#support-category', 'BILLING');
      await send.click();
      await page.getByRole('alert').filter({ hasText: 'Subject and message are required' }).waitFor();
      checkEqual(
        [await page.inputValue('#support-subject'), await page.inputValue('#support-message'), await page.inputValue('#support-category')].join('|'),
        '   |blank subject|BILLING',
        'form kept',
      );
      check(await send.isEnabled(), 'the button enabled again');
      // A failure reply that is not JSON: the parser's message.
      await fault('/api/support/tickets', { mode: 'reply', status: 502, body: '<html>bad gateway</html>', contentType: 'text/html', times: 1 });
      await page.fill('#support-subject', 'Again');
      await send.click();
      await page.getByRole('alert').filter({ hasText: /Unexpected token '<'/ }).waitFor();
      await screenshot(page, 'org-support-failure');
    });

    await support.step('my requests: labels, spaced codes and pills in the order of the reply; failure and Retry; the empty list', async () => {
      await freshLog();
      await page.getByRole('link', { name: 'My Requests' }).click();
      await page.locator('tbody tr').nth(3).waitFor();
      const texts = await page.locator('tbody tr').evaluateAll((rows) =>
        rows.map((r) => Array.from(r.querySelectorAll('td'), (td) => td.innerText).slice(0, 5).join('|')),
      );
      checkEqual(
        texts.join('\n'),
        [
          'QUILD-000042|Cannot export|BUG|MEDIUM|OPEN',
          'QUILD-123456|Locked out after password reset|ACCOUNT ACCESS|CRITICAL|IN PROGRESS',
          'QUILD-000007|Export of payment plans|FEATURE REQUEST|HIGH|WAITING FOR CLIENT',
          'QUILD-1234567|Typo on the sign-in page|BUG|LOW|RESOLVED',
        ].join('\n'),
        'rows',
      );
      await page.getByText('4 total').waitFor();
      const grey = page.locator('tbody tr').nth(1).locator('td').nth(3).locator('span');
      checkEqual(await grey.evaluate((e) => getComputedStyle(e).color), 'rgb(107, 114, 128)', 'unknown priority in grey');
      checkEqual(await grey.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgba(107, 114, 128, 0.125)', 'on the same grey at 12.5 %');
      const [get] = await sent('GET', '/api/support/tickets/my');
      checkEqual(get.target, '/api/support/tickets/my', 'no query');

      await fault('/api/support/tickets/my', { mode: 'reply', status: 503, body: { success: false, error: 'Support service unavailable' }, times: 1 });
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByRole('alert').filter({ hasText: 'Error: Support service unavailable' }).waitFor();
      await page.getByRole('button', { name: 'Retry' }).click();
      await page.getByText('4 total').waitFor();

      await fault('/api/support/tickets/my', { mode: 'reply', status: 200, body: { success: true }, times: 1 });
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByText('No requests yet').waitFor();
      await page.getByText('0 total').waitFor();
      await page.getByRole('button', { name: 'Create Request' }).click();
      await page.getByText('Contact QUILD Owner').waitFor();
      checkEqual(new URL(page.url()).pathname, '/support', 'to the form');
    });

    await support.step("a ticket's detail with a public and an internal reply; one without replies; not found", async () => {
      await page.getByRole('link', { name: 'My Requests' }).click();
      const row = page.locator('tbody tr', { hasText: 'QUILD-000007' });
      await row.getByRole('button', { name: 'View' }).click();
      await page.getByText('Replies (2)').waitFor();
      checkEqual(new URL(page.url()).pathname, '/my-requests/tkt-1', 'detail route');
      await page.getByRole('heading', { name: 'QUILD-000007' }).waitFor();
      await page.getByText('WAITING FOR CLIENT').waitFor();
      await page.getByText('FEATURE_REQUEST', { exact: true }).waitFor();
      await page.getByText('Marta Kowalska', { exact: true }).first().waitFor();
      const replies = page.getByTestId('ticket-reply');
      const internal = replies.nth(1);
      check((await internal.innerText()).startsWith('support-2\nINTERNAL'), `internal reply: ${await internal.innerText()}`);
      checkEqual(await internal.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(254, 249, 195)', 'pale yellow');
      checkEqual(await replies.nth(0).evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(249, 250, 251)', 'light grey');
      check((await replies.nth(0).innerText()).includes('Thanks, we are looking into it.\nWhich   format do you need?'), 'line breaks and spaces kept');
      await screenshot(page, 'org-request-detail');

      await page.goto(`${host.url}/my-requests/tkt-2`);
      await page.getByText('No replies yet.').waitFor();
      await page.getByText('Replies (0)').waitFor();
      await page.getByText('Not assigned').waitFor();

      await page.goto(`${host.url}/my-requests/no-such-ticket`);
      await page.getByRole('alert').filter({ hasText: 'Error: Ticket not found' }).waitFor();
      await page.getByRole('button', { name: 'Back to My Requests' }).click();
      await page.getByText('4 total').waitFor();
    });
    await context.close();
  }
  results.push(...support.results);

  return results;
}
