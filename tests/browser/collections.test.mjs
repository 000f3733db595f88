// The case screens against the real native side: the Collections list (add, search per
// keystroke, superseded replies, edit, delete with the debtor's documents), the debtor profile
// with its debts, communications, actions and documents, their failures, and due dates under
// time zones west and east of UTC.
import { existsSync } from 'node:fs';
import { Road, check, checkEqual, eventually, newPage, screenshot } from './lib/harness.mjs';
import { call, nextConfirm, recordCalls, signInAndUnlock, storedFiles, EMAIL, ACCOUNT_PASSWORD, LOCAL_PASSWORD } from './lib/records.mjs';

const rows = (page) => page.locator('[data-testid="debtor-row"]');
const rowNames = (page) => page.locator('[data-testid="debtor-row"] a').allTextContents();
const path = (page) => new URL(page.url()).pathname;
// JSON text with object members in name order (the native side keeps data objects sorted).
const sorted = (value) =>
  JSON.stringify(value, (_key, v) => (v && typeof v === 'object' && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort()) : v));

async function fillDebtor(page, { name, surname, email, phone }) {
  if (name !== undefined) await page.fill('#debtor-name', name);
  if (surname !== undefined) await page.fill('#debtor-surname', surname);
  if (email !== undefined) await page.fill('#debtor-email', email);
  if (phone !== undefined) await page.fill('#debtor-phone', phone);
}

const dialogBox = (page) => page.getByRole('dialog');
const dialogError = (page) => page.getByRole('dialog').getByRole('alert');
const section = (page, name) => page.getByTestId(name);

export default async function collections(ctx) {
  const browser = await ctx.launchBrowser();
  const backend = await ctx.startBackend();
  const dataDir = ctx.newDataDir();
  const host = await ctx.startHost(dataDir, backend);
  await ctx.expectServed(host);
  const road = new Road('collections');
  const errors = [];
  const consoleLines = [];
  let session = await newPage(browser, { locale: 'en-US', timezoneId: 'UTC' });
  let { page } = session;
  let calls = recordCalls(page);
  const ids = {};
  const byName = async (surname) => (await call(host, 'get_debtors')).find((d) => d.surname === surname);
  // The page's record calls since a point of the call log (the frame's own polling left out).
  const FRAME_CALLS = new Set(['sync_engine_status', 'get_user_name', 'get_user_email']);
  const sentSince = (from) => calls.slice(from).map((c) => c?.cmd).filter((cmd) => !FRAME_CALLS.has(cmd));
  const searchCalls = () => calls.filter((c) => c?.cmd === 'search_debtors').map((c) => c.args.query);
  const collect = () => {
    errors.push(...session.pageErrors.splice(0));
    consoleLines.push(...session.consoleLines.splice(0));
  };

  await road.step('an empty list offers to add the first debtor', async () => {
    await signInAndUnlock(host);
    await page.goto(`${host.url}/collections`);
    await page.getByText('No debtors yet').waitFor();
    await page.getByText('Click "Add Debtor" to create your first record.').waitFor();
    checkEqual(await page.locator('header h1').innerText(), 'Collections', 'header title');
  });

  await road.step('the debtor form refuses blank names, then adds debtors as typed', async () => {
    await page.getByRole('button', { name: 'Add Debtor' }).click();
    await dialogBox(page).getByText('Add Debtor').waitFor();
    await fillDebtor(page, { name: '   ', surname: 'Lee' });
    await page.getByRole('button', { name: 'Create Debtor' }).click();
    await dialogError(page).getByText('Name and surname are required').waitFor();
    check(!calls.some((c) => c?.cmd === 'insert_debtor'), 'nothing is sent for a blank name');
    // A backdrop click does not close the dialog.
    await page.mouse.click(5, 5);
    check(await dialogBox(page).isVisible(), 'the dialog stays open after a click on the backdrop');
    await fillDebtor(page, { name: ' Ann ' });
    await page.getByRole('button', { name: 'Create Debtor' }).click();
    await dialogBox(page).waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Add Debtor' }).click();
    await fillDebtor(page, { name: 'Bo', surname: 'Adams', email: 'bo@agency.example', phone: '555 0100' });
    await page.getByRole('button', { name: 'Create Debtor' }).click();
    await dialogBox(page).waitFor({ state: 'detached' });
    // Listed as the command sorts them: by surname, whatever order they were created in.
    await eventually(async () => JSON.stringify(await rowNames(page)) === JSON.stringify(['Adams, Bo', 'Lee,  Ann ']),
      'both debtors are listed by surname');
    const ann = await byName('Lee');
    ids.ann = ann.id;
    ids.bo = (await byName('Adams')).id;
    checkEqual(JSON.stringify([ann.name, ann.email, ann.phone, ann.data]), JSON.stringify([' Ann ', '', '', {}]), 'stored as typed');
    const annRow = rows(page).filter({ hasText: 'Lee' });
    checkEqual(JSON.stringify(await annRow.locator('td').allTextContents()), JSON.stringify(['Lee,  Ann ', '—', '—', '']), 'dashes for blanks');
    checkEqual(await annRow.locator('a').getAttribute('title'), 'Open debtor profile', 'link tooltip');
  });

  await road.step('search runs per keystroke with the text as typed; blank text loads the full list', async () => {
    const box = page.getByPlaceholder('Search by name, surname, email, phone...');
    await box.pressSequentially(' an');
    await eventually(async () => JSON.stringify(await rowNames(page)) === JSON.stringify(['Lee,  Ann ']), 'one match');
    checkEqual(JSON.stringify(searchCalls()), JSON.stringify([' a', ' an']), 'one search per keystroke, leading space kept (the first space only loads the list)');
    await box.fill('   ');
    await eventually(async () => (await rows(page).count()) === 2, 'blank search shows the full list');
    checkEqual(searchCalls().length, 2, 'no search for a blank text');
    await box.fill('zzz');
    await page.getByText('No matching debtors').waitFor();
    await page.getByText('Try a different search term.').waitFor();
    await box.fill('');
    await eventually(async () => (await rows(page).count()) === 2, 'clearing shows the full list');
  });

  await road.step('a late reply of an earlier search never replaces the newer one', async () => {
    let release;
    const held = new Promise((r) => {
      release = r;
    });
    const hold = async (route) => {
      const body = JSON.parse(route.request().postData() ?? 'null');
      if (body?.cmd === 'search_debtors' && body.args.query === 'a') await held;
      await route.fallback();
    };
    await page.route('**/invoke', hold);
    const box = page.getByPlaceholder('Search by name, surname, email, phone...');
    const lateReply = page.waitForResponse((r) => r.url().endsWith('/invoke') && r.request().postData()?.includes('"query":"a"'));
    await box.press('a');
    await box.press('d');
    await eventually(async () => JSON.stringify(await rowNames(page)) === JSON.stringify(['Adams, Bo']), 'the newer search shows');
    release();
    await lateReply;
    await page.waitForTimeout(300); // the dropped reply would render within a frame or two
    checkEqual(JSON.stringify(await rowNames(page)), JSON.stringify(['Adams, Bo']), 'list after the late reply');
    await page.unroute('**/invoke', hold);
    await box.fill('');
    await eventually(async () => (await rows(page).count()) === 2, 'full list again');
  });

  await road.step('editing a debtor sends its data back whole and blank fields as empty texts', async () => {
    const data = { address: { city: 'Cebu' }, contacts: { phone1: '+63 2 555' }, opt_out: { sms: true } };
    ids.cy = (await call(host, 'insert_debtor', { input: { name: 'Cy', surname: 'Baker', email: null, phone: null, data } })).id;
    await page.reload();
    await eventually(async () => (await rows(page).count()) === 3, 'three debtors');
    await rows(page).filter({ hasText: 'Baker' }).getByRole('button', { name: 'Edit' }).click();
    await dialogBox(page).getByText('Edit Debtor').waitFor();
    checkEqual(await page.inputValue('#debtor-email'), '', 'a null e-mail shows empty');
    await fillDebtor(page, { phone: '0917' });
    await page.getByRole('button', { name: 'Save Changes' }).click();
    await dialogBox(page).waitFor({ state: 'detached' });
    const stored = await byName('Baker');
    checkEqual(sorted(stored.data), sorted(data), 'data unchanged');
    checkEqual(JSON.stringify([stored.email, stored.phone]), JSON.stringify(['', '0917']), 'e-mail and phone');
    // The search on a data member finds it too.
    await page.getByPlaceholder('Search by name, surname, email, phone...').fill('+63 2');
    await eventually(async () => JSON.stringify(await rowNames(page)) === JSON.stringify(['Baker, Cy']), 'search on contacts.phone1');
    await page.getByPlaceholder('Search by name, surname, email, phone...').fill('');
    await eventually(async () => (await rows(page).count()) === 3, 'full list again');
  });

  await road.step('a refused search shows its fixed text; Retry loads the full list and keeps the text', async () => {
    await call(host, 'logout');
    const box = page.getByPlaceholder('Search by name, surname, email, phone...');
    await box.fill('Adams');
    const banner = page.getByRole('alert');
    await banner.getByText('Search failed').waitFor();
    checkEqual(await rows(page).count(), 3, 'the list keeps what it held');
    const line = session.consoleLines.find((l) => l.text.startsWith('Search failed:'));
    // The command's own words (signed out: no organisation) reach the console only.
    check(line?.text.includes('No organization ID found'), `console line with the command text (got ${line?.text})`);
    check(!(await banner.innerText()).includes('No organization ID found'), 'the command text is not shown');
    await signInAndUnlock(host);
    await banner.getByRole('button', { name: 'Retry' }).click();
    await eventually(async () => (await rows(page).count()) === 3, 'Retry shows the full list');
    checkEqual(await box.inputValue(), 'Adams', 'the box keeps its text');
    checkEqual(await page.getByRole('alert').count(), 0, 'the banner is gone');
    await box.fill('');
    await eventually(async () => (await rows(page).count()) === 3, 'full list');
  });

  await road.step('deleting asks first, refreshes with the search text, and removes the documents with the debtor', async () => {
    const doc = await call(host, 'upload_document', {
      input: { entity_id: ids.cy, entity_type: 'debtor', file_name: 'id.txt', file_content: [104, 105], file_type: 'text/plain', category: 'id_card', is_primary: false },
    });
    check(existsSync(doc.file_path), 'the document file is stored');
    checkEqual(storedFiles(dataDir, ids.cy).length, 1, 'one stored file for the debtor');
    const box = page.getByPlaceholder('Search by name, surname, email, phone...');
    await box.fill('a');
    await eventually(async () => (await rows(page).count()) === 3, 'all three match "a"');
    const before = calls.length;
    let asked = nextConfirm(page, false);
    await rows(page).filter({ hasText: 'Baker' }).getByRole('button', { name: 'Delete' }).click();
    checkEqual(await asked, 'Delete debtor "Cy Baker"? This also deletes their documents.', 'confirmation');
    await page.waitForTimeout(200);
    checkEqual(sentSince(before).length, 0, 'cancelling sends nothing');
    asked = nextConfirm(page, true);
    await rows(page).filter({ hasText: 'Baker' }).getByRole('button', { name: 'Delete' }).click();
    await asked;
    await eventually(async () => (await rows(page).count()) === 2, 'the debtor is gone from the list');
    const after = sentSince(before);
    checkEqual(JSON.stringify(after), JSON.stringify(['delete_debtor', 'get_documents', 'delete_document', 'search_debtors']),
      'delete, its documents, then the search again');
    checkEqual(await box.inputValue(), 'a', 'search text kept');
    checkEqual((await call(host, 'get_documents', { entityId: ids.cy, entityType: null })).length, 0, 'no document record left');
    checkEqual(storedFiles(dataDir, ids.cy).length, 0, 'no document file left in the data directory');
    await box.fill('');
  });

  await road.step('a debtor profile opens from the name with its details and empty sections', async () => {
    await rows(page).filter({ hasText: 'Adams' }).getByRole('link').click();
    await eventually(async () => path(page) === `/collections/${ids.bo}`, 'the profile route');
    await page.getByRole('heading', { name: 'Adams, Bo' }).waitFor();
    await page.getByText('Debtor profile — stored locally on your machine').waitFor();
    const details = await page.getByTestId('details').innerText();
    for (const text of ['NAME', 'SURNAME', 'EMAIL', 'PHONE', 'CREATED', 'UPDATED', 'bo@agency.example', '555 0100']) {
      check(details.includes(text), `details show ${text}`);
    }
    for (const text of ['No debts recorded yet.', 'No communications logged yet.', 'No actions recorded yet.', 'No documents yet.']) {
      await page.getByText(text).waitFor();
    }
    const loads = calls.filter((c) => ['get_debtor', 'get_documents', 'get_debts', 'get_communications', 'get_actions'].includes(c?.cmd));
    checkEqual(JSON.stringify(loads.slice(-5).map((c) => c.cmd)),
      JSON.stringify(['get_debtor', 'get_documents', 'get_debts', 'get_communications', 'get_actions']), 'the five entry loads in order');
  });

  await road.step('debts: amount rules, add with a due day, the debtor edit keeps the new debt, edit keeps data, delete asks', async () => {
    const debts = section(page, 'debts');
    await debts.getByRole('button', { name: '+ Add Debt' }).click();
    for (const amount of ['', '-1']) {
      await page.fill('#debt-amount', amount);
      await page.getByRole('button', { name: 'Create Debt' }).click();
      await dialogError(page).getByText('Amount must be a non-negative number').waitFor();
    }
    check(!calls.some((c) => c?.cmd === 'insert_debt'), 'nothing sent for a refused amount');
    await page.fill('#debt-amount', '12.50');
    await page.fill('#debt-due', '2026-01-02');
    await page.getByRole('button', { name: 'Create Debt' }).click();
    await dialogBox(page).waitFor({ state: 'detached' });
    const row = debts.getByTestId('debt-row');
    await eventually(async () => (await row.count()) === 1, 'one debt listed');
    checkEqual(await row.innerText(), '12.5 USD\nACTIVE\n— · due 1/2/2026', 'debt row');
    const [stored] = await call(host, 'get_debts', { debtorId: ids.bo });
    checkEqual(stored.due_date, '2026-01-02T00:00:00.000Z', 'due day sent as midnight UTC');
    checkEqual(stored.description, null, 'empty description sent as null');
    // The page reloaded the debtor, so editing it keeps the debt mirror.
    await page.getByRole('button', { name: 'Edit', exact: true }).click();
    await page.getByRole('button', { name: 'Save Changes' }).click();
    await dialogBox(page).waitFor({ state: 'detached' });
    const debtor = await call(host, 'get_debtor', { id: ids.bo });
    checkEqual(debtor.data.debts?.[0]?.id, stored.id, 'the debtor data keeps the debt after a debtor edit');
    // A debt with data of its own (as an import writes it) keeps it through an edit.
    const imported = await call(host, 'insert_debt', {
      input: { debtor_id: ids.bo, amount: 1234.5, currency: 'EUR', status: 'OVERDUE', due_date: null, description: 'Loan', data: { source: 'import', ref: 7 } },
    });
    await page.reload();
    await eventually(async () => (await row.count()) === 2, 'two debts listed');
    const first = row.first();
    checkEqual(await first.innerText(), '1,234.5 EUR\nOVERDUE\nLoan', 'newest first, grouped amount');
    await first.getByRole('button', { name: 'Edit debt' }).click();
    checkEqual(await page.inputValue('#debt-amount'), '1234.5', 'amount read back');
    await page.selectOption('#debt-status', 'PAID');
    await page.getByRole('button', { name: 'Save Changes' }).click();
    await dialogBox(page).waitFor({ state: 'detached' });
    await eventually(async () => (await first.innerText()).includes('PAID'), 'the edit is listed');
    const edited = (await call(host, 'get_debts', { debtorId: ids.bo })).find((d) => d.id === imported.id);
    checkEqual(sorted(edited.data), sorted({ source: 'import', ref: 7 }), 'debt data kept by the edit');
    // Editing the other debt reads its day back.
    await row.nth(1).getByRole('button', { name: 'Edit debt' }).click();
    checkEqual(await page.inputValue('#debt-due'), '2026-01-02', 'due day read back');
    await page.getByRole('button', { name: 'Cancel' }).click();
    const asked = nextConfirm(page, false);
    await row.nth(1).getByRole('button', { name: 'Delete debt' }).click();
    checkEqual(await asked, 'Delete this debt of 12.5 USD?', 'debt delete confirmation');
    const accepted = nextConfirm(page, true);
    await first.getByRole('button', { name: 'Delete debt' }).click();
    checkEqual(await accepted, 'Delete this debt of 1234.5 EUR?', 'plain amount in the confirmation');
    await eventually(async () => (await row.count()) === 1, 'one debt left');
  });

  await road.step('communications: duration rules, listing and delete', async () => {
    const box = section(page, 'communications');
    await box.getByRole('button', { name: '+ Log Communication' }).click();
    await page.fill('#comm-content', 'Promised to pay');
    await page.fill('#comm-duration', '-5');
    await page.getByRole('button', { name: 'Log Communication' }).last().click();
    await dialogError(page).getByText('Duration must be a non-negative whole number').waitFor();
    await page.fill('#comm-duration', '90');
    await page.getByRole('button', { name: 'Log Communication' }).last().click();
    await dialogBox(page).waitFor({ state: 'detached' });
    await box.getByRole('button', { name: '+ Log Communication' }).click();
    await page.fill('#comm-duration', '12');
    await page.selectOption('#comm-type', 'SMS');
    check(!(await page.locator('#comm-duration').isVisible()), 'no duration for an SMS');
    await page.selectOption('#comm-direction', 'INBOUND');
    await page.getByRole('button', { name: 'Log Communication' }).last().click();
    await dialogBox(page).waitFor({ state: 'detached' });
    const list = box.getByTestId('communication-row');
    await eventually(async () => (await list.count()) === 2, 'two communications');
    const [sms, callRow] = await list.allInnerTexts();
    check(sms.startsWith('SMS\nINBOUND\n—\n'), `an SMS without content or duration (got ${JSON.stringify(sms)})`);
    check(callRow.startsWith('CALL\nOUTBOUND\nPromised to pay · 90s\n'), `a call with its duration (got ${JSON.stringify(callRow)})`);
    const stored = await call(host, 'get_communications', { debtorId: ids.bo });
    checkEqual(JSON.stringify(stored.map((c) => [c.type, c.content, c.duration])),
      JSON.stringify([['SMS', null, null], ['CALL', 'Promised to pay', 90]]), 'stored communications');
    checkEqual(await list.first().getByRole('button', { name: 'Edit' }).count(), 0, 'communications have no edit button');
    const asked = nextConfirm(page, true);
    await list.first().getByRole('button', { name: 'Delete communication' }).click();
    checkEqual(await asked, 'Delete this SMS communication?', 'communication delete confirmation');
    await eventually(async () => (await list.count()) === 1, 'one communication left');
  });

  await road.step('actions: add, edit keeps data, listing and delete', async () => {
    const box = section(page, 'actions');
    await box.getByRole('button', { name: '+ Add Action' }).click();
    await page.selectOption('#action-type', 'LEGAL');
    await page.fill('#action-due', '2026-02-03');
    await page.fill('#action-description', 'Send demand letter');
    await page.getByRole('button', { name: 'Create Action' }).click();
    await dialogBox(page).waitFor({ state: 'detached' });
    const list = box.getByTestId('action-row');
    await eventually(async () => (await list.count()) === 1, 'one action');
    check((await list.first().innerText()).startsWith('LEGAL\nPENDING\nSend demand letter · due 2/3/2026\n'), 'action row');
    const [stored] = await call(host, 'get_actions', { debtorId: ids.bo });
    checkEqual(stored.assigned_to, null, 'empty assignee sent as null');
    await call(host, 'update_action', {
      id: stored.id,
      input: { debtor_id: ids.bo, type: 'LEGAL', status: 'PENDING', assigned_to: null, due_date: stored.due_date, description: stored.description, data: { court: 'Cebu' } },
    });
    await page.reload();
    await eventually(async () => (await list.count()) === 1, 'action listed');
    await list.first().getByRole('button', { name: 'Edit action' }).click();
    await page.fill('#action-assignee', 'Dee');
    await page.selectOption('#action-status', 'IN_PROGRESS');
    await page.getByRole('button', { name: 'Save Changes' }).click();
    await dialogBox(page).waitFor({ state: 'detached' });
    await eventually(async () => (await list.first().innerText()).includes('· Dee'), 'assignee listed');
    const [edited] = await call(host, 'get_actions', { debtorId: ids.bo });
    checkEqual(sorted([edited.status, edited.assigned_to, edited.data]),
      sorted(['IN_PROGRESS', 'Dee', { court: 'Cebu' }]), 'action edit keeps data');
  });

  await road.step('documents: upload with a category, twice the same file, an over-cap file refused, delete', async () => {
    const box = section(page, 'documents');
    const file = { name: 'statement.pdf', mimeType: 'application/pdf', buffer: Buffer.alloc(1536, 7) };
    await page.getByLabel('Document category').selectOption('passport');
    await page.getByTestId('document-file').setInputFiles(file);
    const list = box.getByTestId('document-row');
    await eventually(async () => (await list.count()) === 1, 'one document');
    checkEqual(await list.first().innerText(), 'statement.pdf\npassport · 1.5 KB', 'document row');
    await page.getByTestId('document-file').setInputFiles({ name: 'blob', mimeType: '', buffer: Buffer.alloc(0) });
    await eventually(async () => (await list.count()) === 2, 'two documents');
    await page.getByTestId('document-file').setInputFiles(file);
    await eventually(async () => (await list.count()) === 3, 'the same file uploads again');
    const stored = await call(host, 'get_documents', { entityId: ids.bo, entityType: 'debtor' });
    checkEqual(JSON.stringify(stored.map((d) => [d.category, d.file_size, d.file_type, d.is_primary])), JSON.stringify([
      ['passport', 1536, 'application/pdf', false], ['passport', 0, 'application/octet-stream', false], ['passport', 1536, 'application/pdf', false],
    ]), 'stored documents');
    checkEqual(storedFiles(dataDir, ids.bo).length, 3, 'three stored files');
    const before = calls.length;
    await page.getByTestId('document-file').setInputFiles({ name: 'huge.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(25 * 1024 * 1024 + 1) });
    await box.getByText('File too large: 26214401 bytes; the upload limit is 25 MiB (26214400 bytes)').waitFor();
    checkEqual(sentSince(before).length, 0, 'nothing sent for an over-cap file');
    checkEqual(storedFiles(dataDir, ids.bo).length, 3, 'nothing stored for an over-cap file');
    const asked = nextConfirm(page, true);
    await list.first().getByRole('button', { name: 'Delete document' }).click();
    checkEqual(await asked, 'Delete document "statement.pdf"?', 'document delete confirmation');
    await eventually(async () => (await list.count()) === 2, 'two documents left');
    checkEqual(storedFiles(dataDir, ids.bo).length, 2, 'the deleted document file is gone');
    await screenshot(page, 'debtor-profile');
  });

  await road.step('due dates show the stored day in time zones west and east of UTC', async () => {
    for (const timezoneId of ['America/Los_Angeles', 'Pacific/Kiritimati']) {
      const other = await newPage(browser, { locale: 'en-US', timezoneId });
      try {
        await other.page.goto(`${host.url}/collections/${ids.bo}`);
        const debt = other.page.getByTestId('debt-row');
        await eventually(async () => (await debt.count()) === 1, `the debt in ${timezoneId}`);
        checkEqual(await debt.innerText(), '12.5 USD\nACTIVE\n— · due 1/2/2026', `debt due day in ${timezoneId}`);
        check((await other.page.getByTestId('action-row').innerText()).includes('· due 2/3/2026 ·'), `action due day in ${timezoneId}`);
        await other.page.getByTestId('debt-row').getByRole('button', { name: 'Edit debt' }).click();
        checkEqual(await other.page.inputValue('#debt-due'), '2026-01-02', `the form reads the day in ${timezoneId}`);
        checkEqual(other.pageErrors.length, 0, 'no page error');
      } finally {
        await other.context.close();
      }
    }
  });

  await road.step('deleting the debtor from its profile removes its document files and returns to the list', async () => {
    check(storedFiles(dataDir, ids.bo).length === 2, 'two files before');
    const asked = nextConfirm(page, true);
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    checkEqual(await asked, 'Delete debtor "Bo Adams"? This also deletes their documents.', 'confirmation');
    await eventually(async () => path(page) === '/collections', 'back at the list');
    await eventually(async () => JSON.stringify(await rowNames(page)) === JSON.stringify(['Lee,  Ann ']), 'one debtor left');
    checkEqual(storedFiles(dataDir, ids.bo).length, 0, 'the debtor\'s document files are gone');
  });

  await road.step('the route of a deleted debtor shows the error view with the way back', async () => {
    await page.goto(`${host.url}/collections/${ids.bo}`);
    await page.getByRole('alert').getByText('Failed to load debtor').waitFor();
    await page.getByRole('button', { name: 'Back to Collections' }).click();
    await eventually(async () => path(page) === '/collections', 'back at the list');
  });

  await road.step('a refused save keeps the dialog open with its values and shows the fixed text', async () => {
    await rows(page).first().getByRole('link').click();
    await page.getByTestId('debts').getByRole('button', { name: '+ Add Debt' }).click();
    await page.fill('#debt-amount', '5');
    await call(host, 'logout');
    await page.getByRole('button', { name: 'Create Debt' }).click();
    await dialogError(page).getByText('Failed to save debt').waitFor();
    checkEqual(await page.inputValue('#debt-amount'), '5', 'the form keeps its values');
    check(session.consoleLines.some((l) => l.text.startsWith('Save debt failed:') && l.text.includes('No organization ID found')), 'console line');
    await signInAndUnlock(host);
    await page.getByRole('button', { name: 'Create Debt' }).click();
    await dialogBox(page).waitFor({ state: 'detached' });
    await eventually(async () => (await page.getByTestId('debt-row').count()) === 1, 'saved after the database is open again');
  });

  await road.step('no secret reached the console and no page error happened', async () => {
    collect();
    for (const secret of [ACCOUNT_PASSWORD, LOCAL_PASSWORD]) check(!consoleLines.some((l) => l.text.includes(secret)), 'a secret in the console');
    checkEqual(errors.length, 0, `page errors: ${errors.join('; ')}`);
    check(EMAIL.length > 0, 'demo account');
  });

  await session.context.close().catch(() => {});
  return road.results;
}
