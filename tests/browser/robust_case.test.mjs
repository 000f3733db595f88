// The case screens, the data upload and the calendar under quick hands and replies that come in
// an awkward order: a load answered after a newer one is dropped, nothing typed or chosen is lost,
// typing in the event dialog leaves the calendar alone, an import too large for one message to the
// local database is refused at once, and the layout details of the Collections page and the event
// dialog's type field.
import { Road, apiHostArg, check, checkEqual, eventually, holdCommand, newPage, postJson } from './lib/harness.mjs';
import { call, recordCalls, signInAndUnlock } from './lib/records.mjs';

const pad = (n) => String(n).padStart(2, '0');
const dayOf = (year, month, day) => {
  const d = new Date(Date.UTC(year, month, day));
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
};
const sortedIds = (list) => JSON.stringify(list.map((x) => x.id).sort());

/** A gate: `wait` resolves once `open()` was called. */
function gate() {
  let open;
  const wait = new Promise((r) => {
    open = r;
  });
  return { wait, open };
}

// Each step starts from its own page, so a failure leaves nothing the next one relies on.
const LEAF = { leaf: true };

// A reply that is dropped would be drawn within a frame or two of its arrival.
const settle = (page) => page.waitForTimeout(300);

export default async function robustCase(ctx) {
  const backend = await ctx.startBackend();
  const browser = await ctx.launchBrowser({ args: [apiHostArg(backend.url)] });
  const host = await ctx.startHost(ctx.newDataDir(), backend);
  await ctx.expectServed(host);
  const control = (body, path = '/__control') => postJson(`${backend.url}${path}`, body);
  const requests = async () => (await control({ requests: true })).requests;
  const road = new Road('robust case screens');
  const errors = [];

  await signInAndUnlock(host);
  const token = await call(host, 'get_auth_token');
  // The page's clock is fixed to noon UTC on the 15th of the month that the stand-in's seeds lie in.
  const seeded = await (await fetch(`${backend.url}/calendar/events`, { headers: { Authorization: `Bearer ${token}` } })).json();
  const [year, month] = seeded.data.find((e) => e.title === 'Team review').startDate.split('-').map(Number);
  const m = month - 1;

  const session = await newPage(browser, { locale: 'en-US', timezoneId: 'UTC' });
  const { page } = session;
  const calls = recordCalls(page);
  const boxes = [];
  page.on('dialog', async (box) => {
    boxes.push(`${box.type()}: ${box.message()}`);
    await box.accept();
  });
  await page.clock.setFixedTime(new Date(Date.UTC(year, m, 15, 12, 0, 0)));
  const dialog = page.getByRole('dialog');
  const eventEl = (title) => page.locator('.fc-event', { hasText: title });
  const shownDay = (y, mm, d) => page.locator(`.fc-daygrid-day[data-date="${dayOf(y, mm, d)}"]:not(.fc-day-other)`);
  const debtRows = () => page.getByTestId('debts').getByTestId('debt-row');

  const debtor = await call(host, 'insert_debtor', {
    input: { name: 'Ida', surname: 'Quick', email: null, phone: null, data: { address: { city: 'Cebu' } } },
  });

  await road.step('profile: a debts load answered after a newer one is dropped', async () => {
    await call(host, 'insert_debt', {
      input: { debtor_id: debtor.id, amount: 5, currency: 'USD', status: 'ACTIVE', due_date: null, description: 'first', data: null },
    });
    await page.goto(`${host.url}/collections/${debtor.id}`);
    await eventually(async () => (await debtRows().count()) === 1, 'one debt listed');
    // The debts load after the delete is read at once and its reply held back; the load after
    // the next change answers first with both changes in it.
    const late = gate();
    let held = false;
    const delivered = gate();
    const hold = async (route) => {
      const body = JSON.parse(route.request().postData() ?? 'null');
      if (body?.cmd !== 'get_debts' || held) return route.fallback();
      held = true;
      const response = await route.fetch();
      await late.wait;
      await route.fulfill({ response });
      delivered.open();
    };
    await page.route('**/invoke', hold);
    try {
      await debtRows().first().getByRole('button', { name: 'Delete debt' }).click();
      await eventually(() => held, 'the debts load after the delete');
      await page.getByRole('button', { name: '+ Add Debt' }).click();
      await page.fill('#debt-amount', '7');
      await page.getByRole('button', { name: 'Create Debt' }).click();
      await dialog.waitFor({ state: 'detached' });
      await eventually(async () => (await debtRows().count()) === 1 && (await debtRows().innerText()).startsWith('7 USD'), 'the newer list');
      late.open();
      await delivered.wait;
      await settle(page);
      checkEqual(await debtRows().count(), 1, 'debts listed after the late reply');
      check((await debtRows().innerText()).startsWith('7 USD'), 'the newer list stays');
    } finally {
      late.open();
      await page.unroute('**/invoke', hold);
    }
  }, LEAF);

  await road.step('profile: the debtor edit neither opens on nor sends a record older than the stored one', async () => {
    await page.goto(`${host.url}/collections/${debtor.id}`);
    await page.getByRole('heading', { name: 'Quick, Ida' }).waitFor();
    // Two moments right after a debt is added: its save still running (its dialog closed), and
    // the debtor's reload still running.
    for (const held of ['insert_debt', 'get_debtor']) {
      await page.getByRole('button', { name: '+ Add Debt' }).click();
      await page.fill('#debt-amount', held === 'insert_debt' ? '11' : '13');
      const hold = await holdCommand(page, held);
      await page.getByRole('button', { name: 'Create Debt' }).click();
      await eventually(() => hold.seen() === 1, `${held} sent`);
      if (held === 'insert_debt') await dialog.getByRole('button', { name: 'Close' }).click();
      await dialog.waitFor({ state: 'detached' });
      let opened;
      try {
        await page.getByRole('button', { name: 'Edit', exact: true }).click();
        await settle(page);
        opened = await dialog.count();
      } finally {
        await hold.release();
      }
      checkEqual(opened, 0, `edit dialogs open while ${held} runs`);
      await dialog.getByText('Edit Debtor').waitFor();
      await page.fill('#debtor-phone', `phone after ${held}`);
      await dialog.getByRole('button', { name: 'Save Changes' }).click();
      await dialog.waitFor({ state: 'detached' });
      const stored = await call(host, 'get_debtor', { id: debtor.id });
      const debts = await call(host, 'get_debts', { debtorId: debtor.id });
      checkEqual(stored.phone, `phone after ${held}`, 'the typed phone saved');
      checkEqual(sortedIds(stored.data.debts ?? []), sortedIds(debts), `the debtor's data mirrors every debt (after ${held})`);
      checkEqual(stored.data.address?.city, 'Cebu', 'the other data members kept');
    }
  }, LEAF);

  await road.step('data upload: a file chosen while an upload runs is kept', async () => {
    await page.goto(`${host.url}/upload`);
    const chooser = page.getByTestId('file-chooser');
    await chooser.setInputFiles({ name: 'first.csv', mimeType: 'text/csv', buffer: Buffer.from('name\nAda Lovelace\n') });
    const hold = await holdCommand(page, 'bulk_insert_debtors');
    try {
      await page.getByRole('button', { name: 'Upload File' }).click();
      await eventually(() => hold.seen() === 1, 'the import sent');
      await chooser.setInputFiles({ name: 'second.csv', mimeType: 'text/csv', buffer: Buffer.from('name\nGrace Hopper\nAlan Turing\n') });
    } finally {
      await hold.release();
    }
    await page.getByText('✅ Imported 1 debtor(s) into the local database. (1 records processed)').waitFor();
    checkEqual(await page.getByTestId('drop-zone').locator('p').first().innerText(), 'second.csv', 'the chosen file is still shown');
    await page.getByRole('button', { name: 'Upload File' }).click();
    await page.getByText('✅ Imported 2 debtor(s) into the local database. (2 records processed)').waitFor();
    const names = (await call(host, 'get_debtors')).map((d) => d.name).sort();
    check(['Ada', 'Alan', 'Grace'].every((n) => names.includes(n)), `both files imported (got ${names})`);
  }, LEAF);

  await road.step('data upload: rows too many for one message to the local database are refused at once', async () => {
    const before = (await call(host, 'get_debtors')).length;
    const from = calls.length;
    // 2.5 million one-letter rows: a 5 MB file whose records come to about 190 MiB as one message.
    const text = `name\n${'a\n'.repeat(2_500_000)}`;
    await page.getByTestId('file-chooser').setInputFiles({ name: 'short-rows.csv', mimeType: 'text/csv', buffer: Buffer.from(text) });
    await page.getByRole('button', { name: 'Upload File' }).click();
    const box = page.getByRole('alert').filter({ hasText: '❌' });
    await box.waitFor({ timeout: 120_000 });
    const shown = await box.innerText();
    check(shown.includes('160 MiB'), `the refusal names the limit (got ${JSON.stringify(shown)})`);
    checkEqual(calls.slice(from).filter((c) => c?.cmd === 'bulk_insert_debtors').length, 0, 'bulk inserts sent');
    checkEqual((await call(host, 'get_debtors')).length, before, 'debtors stored');
    checkEqual(await page.getByTestId('drop-zone').locator('p').first().innerText(), 'short-rows.csv', 'the file stays chosen');
  }, LEAF);

  await road.step('calendar: a load answered after a newer one is dropped', async () => {
    await page.goto(`${host.url}/calendar`);
    await eventEl('Team review').waitFor();
    await page.getByRole('button', { name: 'Next' }).click();
    await shownDay(year, m + 1, 15).waitFor();
    // "Generate Events" is held at the server's door; meanwhile "←" starts a load whose reply is
    // read before the generation and held back. The load after the generation is newer.
    const generation = gate();
    const onGenerate = async (route) => {
      if (route.request().method() === 'POST') await generation.wait;
      await route.fallback();
    };
    const late = gate();
    const fetched = gate();
    const delivered = gate();
    let held = false;
    const onEvents = async (route) => {
      const request = route.request();
      if (request.method() !== 'GET' || held) return route.fallback();
      held = true;
      const url = new URL(request.url());
      const response = await route.fetch({ url: `${backend.url}${url.pathname}${url.search}` });
      fetched.open();
      await late.wait;
      await route.fulfill({ response, headers: { ...response.headers(), 'access-control-allow-origin': host.url } });
      delivered.open();
    };
    const generatePath = (url) => url.pathname === '/calendar/generate';
    const eventsPath = (url) => url.pathname === '/calendar/events';
    await page.route(generatePath, onGenerate);
    await page.route(eventsPath, onEvents);
    try {
      const before = boxes.length;
      await page.getByRole('button', { name: 'Generate Events' }).click();
      await eventually(() => boxes.length > before, 'the confirmation');
      await page.getByRole('button', { name: 'Previous' }).click();
      await fetched.wait;
      generation.open();
      await eventually(() => boxes.includes('alert: Events generated successfully!'), 'the generation ends');
      await shownDay(year, m, 15).waitFor();
      await eventEl('Payment due: Tomasz Nowak').waitFor();
      late.open();
      await delivered.wait;
      await settle(page);
      checkEqual(await eventEl('Payment due: Tomasz Nowak').count(), 1, 'the generated event after the late reply');
    } finally {
      generation.open();
      late.open();
      await page.unroute(generatePath, onGenerate);
      await page.unroute(eventsPath, onEvents);
    }
  }, LEAF);

  await road.step('calendar: typing in the event dialog leaves the calendar untouched and every character lands', async () => {
    await page.goto(`${host.url}/calendar`);
    await eventEl('Team review').waitFor();
    await page.getByRole('button', { name: 'Add Event' }).click();
    await dialog.getByText('New Event').waitFor();
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              const seen = { count: 0 };
              const observer = new MutationObserver((list) => {
                seen.count += list.length;
              });
              const root = document.querySelector('.fc');
              observer.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
              window.__calendarMutations = () => {
                seen.count += observer.takeRecords().length;
                observer.disconnect();
                return seen.count;
              };
              // A redraw that ends in the same elements leaves no mutation, so the calendar
              // component's own updates are counted too: the component that owns the calendar's
              // root element (the one with the calendar's handle) is found from that element.
              const key = Object.keys(root).find((k) => k.startsWith('__reactFiber$'));
              let fiber = key ? root[key] : null;
              while (fiber && typeof fiber.stateNode?.getApi !== 'function') fiber = fiber.return;
              window.__calendarUpdates = fiber ? 0 : -1;
              if (fiber) {
                const component = fiber.stateNode;
                const update = component.componentDidUpdate;
                component.componentDidUpdate = function counted(...args) {
                  window.__calendarUpdates += 1;
                  return update.apply(this, args);
                };
              }
              resolve();
            }),
          );
        }),
    );
    const title = 'Call Mrs Okafor about the May instalment';
    const description = 'She asked for a call after 5 pm; confirm the new payment plan and the amount left.';
    await page.focus('#event-title');
    await page.keyboard.type(title);
    await page.focus('#event-description');
    await page.keyboard.type(description);
    checkEqual(await page.inputValue('#event-title'), title, 'title');
    checkEqual(await page.inputValue('#event-description'), description, 'description');
    checkEqual(await page.evaluate(() => window.__calendarMutations()), 0, 'mutations of the calendar while typing');
    checkEqual(await page.evaluate(() => window.__calendarUpdates), 0, 'updates of the calendar component while typing');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
  }, LEAF);

  await road.step('calendar: the event dialog shows and saves a type outside the three listed', async () => {
    await control({ reset: true });
    await eventEl('Court hearing').click();
    await dialog.getByText('Edit Event').waitFor();
    checkEqual(await page.inputValue('#event-type'), 'HEARING', 'the type shown');
    await dialog.getByRole('button', { name: 'Update' }).click();
    await dialog.waitFor({ state: 'detached' });
    const [put] = (await requests()).filter((r) => r.method === 'PUT');
    checkEqual(JSON.parse(put.body).eventType, 'HEARING', 'the type sent');
  }, LEAF);

  await road.step('collections at 1280×800: a 24-pixel inner margin, and the whole name cell opens the profile', async () => {
    await page.goto(`${host.url}/collections`);
    const name = page.locator('[data-testid="debtor-row"]', { hasText: 'Quick' }).locator('td').first();
    await name.waitFor();
    const inner = await page.getByRole('main').evaluate((main) => {
      const box = main.getBoundingClientRect();
      const style = getComputedStyle(main);
      return { left: box.left + parseFloat(style.paddingLeft), top: box.top + parseFloat(style.paddingTop) };
    });
    const heading = await page.getByRole('main').getByRole('heading', { name: 'Collections' }).boundingBox();
    checkEqual(Math.round(heading.x - inner.left), 24, 'inner margin at the left');
    checkEqual(Math.round(heading.y - inner.top), 24, 'inner margin at the top');
    const cell = await name.boundingBox();
    await page.mouse.click(cell.x + cell.width - 4, cell.y + cell.height - 4);
    await eventually(async () => new URL(page.url()).pathname === `/collections/${debtor.id}`, 'the profile opened');
  }, LEAF);

  errors.push(...session.pageErrors);
  await road.step('no page error happened', async () => {
    checkEqual(errors.length, 0, `page errors: ${errors.join('; ')}`);
  }, LEAF);
  await session.context.close().catch(() => {});
  return road.results;
}
