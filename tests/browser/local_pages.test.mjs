// The pages that work on the device's own data, against the real native side: the dashboard's
// figures and views, the CSV import of debtors, the settings page's sync key and enrollment
// package (imported on another data directory), and the compliance report with its disclosure
// text and its audit probe at the development address (this test's dev backend).
import { existsSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { Road, apiHostArg, check, checkEqual, eventually, holdCommand, hostInvoke, newPage, postJson, screenshot } from './lib/harness.mjs';

const EMAIL = 'demo@quild.local';
const ACCOUNT_PASSWORD = 'demo-password';
const COLLEAGUE = { email: 'agent@quild.local', password: 'agent-password' };
const LOCAL_PASSWORD = 'local pages password';
const PASSPHRASE = 'settings passphrase 7';
const CAP = 25 * 1024 * 1024;

/** Deep equality whatever the member order (the native side stores data objects with sorted keys). */
function checkSame(actual, expected, what) {
  if (!isDeepStrictEqual(actual, expected)) throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

function path(page) {
  return new URL(page.url()).pathname;
}

/** The values of the three dashboard cards, once they are shown. */
async function dashboardValues(page) {
  await page.getByRole('main').getByRole('heading', { name: 'Dashboard', exact: true }).waitFor();
  return page.getByTestId('dashboard-value').allInnerTexts();
}

// CSV texts of the import steps (the 10,000-debtor file is made in its step).
const FILES = {
  tabs:
    'First Name\tLast Name\tE-Mail\tMobile\tStreet Address\tTotal Debt\r\n' +
    'Tabitha\tTabs\ttabitha@example.org\t+1 555 0101\t1 Tab Street\t$1,234.50\r\n' +
    '\r\n' +
    'Toby\tTabs\t\t\t\t0\r\n',
  semicolons:
    'Name;Email;Phone;Amount\n' +
    'Mary  Ann Semicolon;mary@example.org;555-0202;1.234,56\n' +
    'Cher;;;12 EUR\n' +
    ';nobody@example.org;;5\n' +
    '   \n' +
    'Sam Semicolon;;;-20\n',
  commas: 'name,surname,email,phone,address,debt\nCarla,Comma,carla@example.org,555-0303,3 Comma Road,$99\n\nCarl,Comma,,,,abc\n',
  nameless: `name,email\n${Array.from({ length: 20 }, (_, i) => `,nameless${i}@example.org`).join('\n')}\n`,
  headerOnly: 'name,surname,email\r\n',
  jsonTyped: 'first_name,last_name\nJason,Typed\n',
};

export default async function localPages(ctx) {
  const backend = await ctx.startBackend();
  // The page's API server host (also its development address) leads to this test's backend.
  const browser = await ctx.launchBrowser({ args: [apiHostArg(backend.url)] });
  const dataDir = ctx.newDataDir();
  const host = await ctx.startHost(dataDir, backend);
  await ctx.expectServed(host);
  const work = ctx.tempDir('quild-local-pages-');
  const road = new Road('local pages');
  const session = await newPage(browser);
  const { page } = session;

  const call = async (cmd, args = {}) => {
    const answer = await hostInvoke(host.url, cmd, args);
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
    return answer.value;
  };
  const answerOf = (cmd, args = {}) => hostInvoke(host.url, cmd, args);
  const signInAndUnlock = async () => {
    await call('login', { email: EMAIL, password: ACCOUNT_PASSWORD });
    await call('unlock_database', { password: LOCAL_PASSWORD });
  };
  const debtors = () => call('get_debtors');
  const writeCsv = (name, text) => {
    const file = join(work, name);
    writeFileSync(file, text);
    return file;
  };
  const openPage = async (label, heading) => {
    await page.getByRole('link', { name: label, exact: true }).click();
    await page.getByRole('main').getByRole('heading', { name: heading, exact: true }).waitFor();
  };

  // Upload screen helpers.
  const uploadButton = () => page.getByRole('button', { name: /^(Upload File|Uploading\.\.\.)$/ });
  const choose = (file) => page.getByTestId('file-chooser').setInputFiles(file);
  const boxText = async (kind) => {
    const box = page.getByRole(kind === 'error' ? 'alert' : 'status').filter({ hasText: kind === 'error' ? '❌' : '✅' });
    await box.waitFor();
    return box.innerText();
  };
  const importFile = async (file, kind = 'success') => {
    await choose(file);
    await uploadButton().click();
    return boxText(kind);
  };
  const stored = async (name, surname) => (await debtors()).filter((d) => d.name === name && d.surname === surname);

  await road.step('a signed-in, unlocked account opens the framed dashboard with 0, $0 and 0', async () => {
    await signInAndUnlock();
    await call('set_setup_completed', { completed: true });
    await page.goto(`${host.url}/dashboard`);
    const values = await dashboardValues(page);
    checkSame(values, ['0', '$0', '0'], 'figures of a new organisation');
    for (const text of ['Overview of your collections performance', 'Active debtors', 'Outstanding balance', 'Recent activity']) {
      await page.getByText(text, { exact: true }).waitFor();
    }
    checkEqual(await page.getByText('Click to view details').count(), 3, 'card footers');
  });

  await road.step('the cards lead to collections, collections and the audit logs', async () => {
    const cards = page.getByTestId('dashboard-card');
    for (const [i, target] of [
      [0, '/collections'],
      [1, '/collections'],
      [2, '/audit'],
    ]) {
      await cards.nth(i).click();
      await eventually(async () => path(page) === target, `card ${i} opens ${target}`);
      await page.goBack();
      await dashboardValues(page);
    }
  });

  await road.step('the dashboard shows its loading view, a refused read with Retry, then the figures', async () => {
    // While the read runs: the spinner and its line.
    const held = await holdCommand(page, 'get_dashboard_stats');
    await openPage('Settings', 'Settings');
    await page.getByRole('link', { name: 'Dashboard', exact: true }).click();
    await page.getByText('Loading dashboard...').waitFor();
    check(await page.getByRole('status', { name: 'Loading' }).isVisible(), 'the spinner is shown');
    await held.release();
    await dashboardValues(page);
    // A locked database refuses the read: the fixed text and Retry, which fails again until
    // the database is open.
    await call('logout');
    await openPage('Settings', 'Settings');
    await page.getByRole('link', { name: 'Dashboard', exact: true }).click();
    const error = page.getByRole('alert');
    await error.getByText('Failed to load dashboard data').waitFor();
    await page.getByRole('button', { name: 'Retry' }).click();
    await error.getByText('Failed to load dashboard data').waitFor();
    await signInAndUnlock();
    // Debts of every status and currency but PAID and CANCELLED add up; soft-deleted records count.
    const a = await call('insert_debtor', { input: { name: 'Ada', surname: 'Figures', email: null, phone: null, data: {} } });
    const b = await call('insert_debtor', { input: { name: 'Bo', surname: 'Figures', email: null, phone: null, data: {} } });
    const debt = (debtorId, amount, status, currency = 'USD') => ({
      input: { debtor_id: debtorId, amount, currency, status, due_date: null, description: null, data: null },
    });
    await call('insert_debt', debt(a.id, 1000.25, 'ACTIVE'));
    await call('insert_debt', debt(a.id, 234.25, 'ACTIVE', 'EUR'));
    await call('insert_debt', debt(b.id, 5000, 'PAID'));
    await call('insert_debt', debt(b.id, 7000, 'CANCELLED'));
    await call('insert_action', { input: { debtor_id: b.id, type: 'CALL', status: null, assigned_to: null, due_date: null, description: null, data: null } });
    await call('delete_debtor', { id: b.id });
    await page.getByRole('button', { name: 'Retry' }).click();
    const values = await dashboardValues(page);
    checkSame(values, ['2', '$1,235', '1'], 'figures after Retry (1234.5 rounds up)');
    checkEqual(await page.getByRole('alert').count(), 0, 'the error box is gone');
    // A negative total: -12.5 more than the active debts gives -$13.
    await call('insert_debt', debt(a.id, -1247, 'ACTIVE'));
    await page.reload();
    checkEqual((await dashboardValues(page))[1], '-$13', 'a negative total');
    await screenshot(page, 'local-dashboard');
  });

  await road.step('the upload screen shows its fixed contents and keeps the state across modes', async () => {
    await openPage('Data Upload', 'Data Upload');
    for (const text of [
      'Upload debtor data in structured or unstructured formats',
      'Structured Data',
      'Unstructured Data',
      'Drag and drop your file here, or click to browse',
      'Supported Structured Formats',
      'JSON array of debtor objects',
    ]) {
      await page.getByText(text, { exact: true }).first().waitFor();
    }
    check(await uploadButton().isDisabled(), 'Upload File is disabled without a file');
    checkEqual(await page.getByTestId('file-chooser').getAttribute('accept'), '.csv,.xlsx,.xls,.json,.xml', 'structured accept list');
    const file = writeCsv('debtors.csv', FILES.commas);
    await choose(file);
    await page.getByText(`(${(statSync(file).size / 1024).toFixed(1)} KB)`).waitFor();
    await page.getByText('Data Type').waitFor();
    await page.getByRole('button', { name: /Unstructured Data/ }).click();
    await page.getByText('Supported Unstructured Formats').waitFor();
    checkEqual(await page.getByTestId('file-chooser').getAttribute('accept'), '.pdf,.jpg,.jpeg,.png,.txt,.eml', 'unstructured accept list');
    checkEqual(await page.getByText('Data Type').count(), 0, 'no data type in the unstructured mode');
    await uploadButton().click();
    checkEqual(
      await boxText('error'),
      '❌ Unstructured upload is not yet available in the desktop app\nPDF, image, text, and email parsing is planned for a later phase',
      'unstructured refusal',
    );
    await page.getByRole('button', { name: /Structured Data/ }).first().click();
    await page.getByText('debtors.csv', { exact: true }).first().waitFor();
    check((await page.getByRole('alert').count()) === 1, 'switching the mode keeps the error text');
    await page.getByRole('button', { name: '✕ Remove' }).click();
    await page.getByText('Drag and drop your file here, or click to browse').waitFor();
    check((await page.getByRole('alert').count()) === 1, 'removing the file keeps the texts');
    check(await uploadButton().isDisabled(), 'Upload File is disabled again');
  });

  await road.step('10,000 debtors are imported in one call while the page shows progress and refuses a second start', async () => {
    const before = (await debtors()).length;
    const lines = ['First Name,Last Name,Email,Phone,Address,Total Debt'];
    for (let i = 0; i < 10_000; i += 1) lines.push(`Bulk${i},Import${i},bulk${i}@example.org,555-${i},${i} Bulk Lane,${(i % 500) + 1}.5`);
    const file = writeCsv('ten-thousand.csv', `${lines.join('\n')}\n`);
    const held = await holdCommand(page, 'bulk_insert_debtors');
    await choose(file);
    await uploadButton().click();
    await page.getByText('Storing 10,000 debtor(s) in the local database...').waitFor();
    await screenshot(page, 'local-upload-progress');
    checkEqual(await uploadButton().innerText(), 'Uploading...', 'the button reads Uploading...');
    check(await uploadButton().isDisabled(), 'the button is disabled while uploading');
    // Clicks that reach the button anyway start nothing.
    await uploadButton().evaluate((b) => {
      b.disabled = false;
      b.click();
      b.click();
    });
    await page.waitForTimeout(300);
    checkEqual(held.seen(), 1, 'bulk insert calls while one runs');
    await held.release();
    checkEqual(
      await boxText('success'),
      '✅ Imported 10000 debtor(s) into the local database. (10000 records processed)',
      'success text',
    );
    await page.getByText('Drag and drop your file here, or click to browse').waitFor();
    const all = await debtors();
    checkEqual(all.length - before, 10_000, 'debtors stored');
    const d = all.find((x) => x.name === 'Bulk4321');
    checkSame(
      [d.surname, d.email, d.phone, d.data],
      ['Import4321', 'bulk4321@example.org', '555-4321', { address: '4321 Bulk Lane', totalDebt: 322.5, status: 'ACTIVE' }],
      'a stored debtor',
    );
  });

  await road.step('tab, ";" and "," files with CR LF, aliases, split names and amounts are imported as read', async () => {
    checkEqual(await importFile(writeCsv('tabs.csv', FILES.tabs)), '✅ Imported 2 debtor(s) into the local database. (2 records processed)', 'tab file');
    const [tabitha] = await stored('Tabitha', 'Tabs');
    checkSame(
      [tabitha.email, tabitha.phone, tabitha.data],
      ['tabitha@example.org', '+1 555 0101', { address: '1 Tab Street', totalDebt: 1234.5, status: 'ACTIVE' }],
      'aliases and a "$" and "," amount',
    );
    const [toby] = await stored('Toby', 'Tabs');
    checkSame([toby.email, toby.phone, toby.data], [null, null, { status: 'ACTIVE' }], 'empty cells and a zero amount');

    // The nameless row is skipped and not mentioned on success.
    checkEqual(
      await importFile(writeCsv('semicolons.txt', FILES.semicolons)),
      '✅ Imported 3 debtor(s) into the local database. (3 records processed)',
      '";" file named .txt',
    );
    checkEqual((await stored('Mary', 'Ann Semicolon'))[0]?.data?.totalDebt, 1.23456, 'split name and "1.234,56"');
    checkEqual((await stored('Cher', '-'))[0]?.data?.totalDebt, 12, 'a single name and "12 EUR"');
    checkEqual((await stored('Sam', 'Semicolon'))[0]?.data?.totalDebt, -20, 'a negative amount');
    check(!(await debtors()).some((d) => d.email === 'nobody@example.org'), 'the nameless row is not stored');

    checkEqual(await importFile(writeCsv('commas.csv', FILES.commas)), '✅ Imported 2 debtor(s) into the local database. (2 records processed)', '"," file');
    checkSame((await stored('Carla', 'Comma'))[0].data, { address: '3 Comma Road', totalDebt: 99, status: 'ACTIVE' }, 'comma debtor');
    checkSame((await stored('Carl', 'Comma'))[0].data, { status: 'ACTIVE' }, 'no amount from "abc"');
  });

  await road.step('files that give no debtors, another data type and a file over the cap are refused with nothing stored', async () => {
    const before = (await debtors()).length;
    checkEqual(
      await importFile(writeCsv('nameless.csv', FILES.nameless), 'error'),
      '❌ No valid debtors found in file\nRow 1: skipped - no name column matched\nRow 2: skipped - no name column matched\nRow 3: skipped - no name column matched',
      'nameless rows',
    );
    checkEqual(
      await importFile(writeCsv('header-only.csv', FILES.headerOnly), 'error'),
      '❌ No valid debtors found in file\nCSV file must have at least a header row and one data row',
      'header only',
    );
    // The data type JSON reads a ".csv" name as CSV and refuses any other name unread.
    await choose(writeCsv('typed.CSV', FILES.jsonTyped));
    await page.selectOption('#upload-data-type', 'json');
    await uploadButton().click();
    checkEqual(await boxText('success'), '✅ Imported 1 debtor(s) into the local database. (1 records processed)', 'JSON type, .csv name');
    await choose(writeCsv('typed.json', FILES.jsonTyped));
    checkEqual(await page.inputValue('#upload-data-type'), 'json', 'the data type stays');
    await uploadButton().click();
    checkEqual(
      await boxText('error'),
      '❌ Only CSV files are supported currently\nJSON, Excel, and XML support coming soon',
      'JSON type, other name',
    );
    await page.selectOption('#upload-data-type', 'csv');
    checkEqual((await stored('Jason', 'Typed')).length, 1, 'the .csv file under JSON was stored once');

    const big = join(work, 'too-big.csv');
    writeFileSync(big, `name\n${'x'.repeat(CAP)}\n`);
    checkEqual(await importFile(big, 'error'), '❌ File too large to import: the limit is 25 MiB', 'over the cap');
    await page.getByText('too-big.csv', { exact: true }).first().waitFor();
    checkEqual((await debtors()).length, before + 1, 'only the .csv file under JSON added a debtor');
  });

  await road.step('an import the native side refuses stores nothing and keeps the file', async () => {
    const file = writeCsv('refused.csv', 'name,surname\nRefused,Import\n');
    await call('logout');
    const logged = session.consoleLines.length;
    checkEqual(await importFile(file, 'error'), '❌ Local bulk insert failed\nunknown error', 'refusal text');
    await eventually(
      async () => session.consoleLines.slice(logged).some((l) => l.type === 'error' && l.text === 'Local bulk insert failed: No organization ID found'),
      'the refusal is written to the console',
    );
    await page.getByText('refused.csv', { exact: true }).first().waitFor();
    await signInAndUnlock();
    checkEqual((await stored('Refused', 'Import')).length, 0, 'nothing stored');
    // A file dropped on the zone is taken like a chosen one.
    await page.getByTestId('drop-zone').evaluate((zone) => {
      const data = new DataTransfer();
      data.items.add(new File(['name\nDropped File\n'], 'dropped.csv', { type: 'text/csv' }));
      zone.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    await page.getByText('dropped.csv', { exact: true }).first().waitFor();
    checkEqual(await page.getByRole('alert').count(), 0, 'dropping clears the texts');
    await uploadButton().click();
    await boxText('success');
    checkEqual((await stored('Dropped', 'File')).length, 1, 'the dropped file was imported');
  });

  await road.step('the dashboard counts the imported debtors without grouping; imports add no debt', async () => {
    const count = (await debtors()).length;
    const stats = await call('get_dashboard_stats');
    await page.getByRole('link', { name: 'Dashboard', exact: true }).click();
    const values = await dashboardValues(page);
    checkSame(values, [String(stats.total_debtors), '-$13', '1'], 'figures after the imports');
    check(stats.total_debtors === count + 1, 'the soft-deleted debtor still counts');
    check(stats.total_debtors > 10_000 && !values[0].includes(','), 'a count over 10,000 is shown without a separator');
    await screenshot(page, 'local-dashboard-after-import');
  });

  await road.step('settings: an export needs a path, a passphrase of 8 and its confirmation, then sync', async () => {
    await openPage('Settings', 'Settings');
    const exportCard = page.locator('[data-testid="settings-card"]').filter({ hasText: 'Export Enrollment Package' });
    const banner = () => exportCard.locator('[data-testid="error-banner"]').innerText();
    await page.getByRole('button', { name: 'Export Package' }).click();
    checkEqual(await banner(), 'Choose a file path first', 'no path');
    await postJson(`${host.url}/__test/save-dialog`, { path: null });
    await page.getByRole('button', { name: 'Choose File' }).click();
    await eventually(async () => (await exportCard.locator('[data-testid="error-banner"]').count()) === 0, 'Choose File clears the error');
    checkEqual(await page.inputValue('#settings-export-path'), '', 'a cancelled dialog leaves the path');
    const packagePath = join(work, 'settings.quild');
    await postJson(`${host.url}/__test/save-dialog`, { path: packagePath });
    await page.getByRole('button', { name: 'Choose File' }).click();
    await eventually(async () => (await page.inputValue('#settings-export-path')) === packagePath, 'the chosen path');
    await page.fill('#settings-export-pass', '1234567');
    await page.fill('#settings-export-pass-confirm', '1234567');
    await page.getByRole('button', { name: 'Export Package' }).click();
    checkEqual(await banner(), 'Passphrase must be at least 8 characters', 'short passphrase');
    await page.fill('#settings-export-pass', '12345678');
    await page.getByRole('button', { name: 'Export Package' }).click();
    checkEqual(await banner(), 'Passphrases do not match', 'different confirmation');
    await page.fill('#settings-export-pass', PASSPHRASE);
    await page.fill('#settings-export-pass-confirm', PASSPHRASE);
    await page.getByRole('button', { name: 'Export Package' }).click();
    await exportCard.locator('[data-testid="error-banner"]', { hasText: 'Sync is not enabled for this organization' }).waitFor();
    checkEqual(await page.inputValue('#settings-export-pass'), PASSPHRASE, 'a failure keeps the inputs');
  });

  await road.step('settings: sync is enabled once and the package is exported through the save dialog', async () => {
    const syncCard = page.locator('[data-testid="settings-card"]').filter({ hasText: 'Sync & Enrollment' });
    const exportCard = page.locator('[data-testid="settings-card"]').filter({ hasText: 'Export Enrollment Package' });
    await page.getByRole('button', { name: 'Enable Sync' }).click();
    await syncCard.locator('[data-testid="settings-success"]', { hasText: 'Sync enabled.' }).waitFor();
    await page.getByRole('button', { name: 'Enable Sync' }).click();
    await syncCard.locator('[data-testid="error-banner"]', { hasText: 'Sync is already enabled for this organization' }).waitFor();
    checkEqual(await syncCard.locator('[data-testid="settings-success"]').count(), 0, 'the success line is cleared');
    const packagePath = await page.inputValue('#settings-export-path');
    const held = await holdCommand(page, 'export_enrollment_package');
    await page.getByRole('button', { name: 'Export Package' }).click();
    await page.getByRole('button', { name: 'Exporting...' }).waitFor();
    for (const id of ['#settings-export-path', '#settings-export-pass', '#settings-export-pass-confirm']) {
      check(await page.locator(id).isDisabled(), `${id} is disabled while exporting`);
    }
    check(await page.getByRole('button', { name: 'Choose File' }).isDisabled(), 'Choose File is disabled while exporting');
    check(await page.getByRole('button', { name: 'Enable Sync' }).isEnabled(), 'the sync card stays usable');
    await held.release();
    await exportCard.locator('[data-testid="settings-success"]', { hasText: `Exported to ${packagePath}` }).waitFor();
    checkEqual(await page.inputValue('#settings-export-pass'), '', 'passphrase emptied');
    checkEqual(await page.inputValue('#settings-export-pass-confirm'), '', 'confirmation emptied');
    checkEqual(await page.inputValue('#settings-export-path'), packagePath, 'the path stays');
    check(existsSync(packagePath) && statSync(packagePath).size > 0, 'the package file was written');
    // A failing second export first clears the earlier success line.
    await postJson(`${host.url}/__test/save-dialog`, { path: join(work, 'no-such-directory', 'x.quild') });
    await page.getByRole('button', { name: 'Choose File' }).click();
    await page.fill('#settings-export-pass', PASSPHRASE);
    await page.fill('#settings-export-pass-confirm', PASSPHRASE);
    await page.getByRole('button', { name: 'Export Package' }).click();
    await exportCard.locator('[data-testid="error-banner"]', { hasText: /^Failed to save file: / }).waitFor();
    checkEqual(await exportCard.locator('[data-testid="settings-success"]').count(), 0, 'no "Exported to" line after a failure');
    await screenshot(page, 'local-settings');

    // Another data directory of the same organisation imports the package.
    const other = await ctx.startHost(ctx.newDataDir(), backend);
    const there = async (cmd, args = {}) => hostInvoke(other.url, cmd, args);
    check((await there('login', COLLEAGUE)).ok, 'the colleague signs in on the other device');
    check((await there('unlock_database', { password: 'other device password' })).ok, 'a new database there');
    checkSame(
      await there('import_enrollment_package', { passphrase: 'wrong passphrase', filePath: packagePath }),
      { ok: false, error: 'Wrong passphrase or corrupted package' },
      'a wrong passphrase',
    );
    checkSame(
      await there('import_enrollment_package', { passphrase: PASSPHRASE, filePath: packagePath }),
      { ok: true, value: null },
      'the right passphrase',
    );
    checkSame(
      await there('enable_sync'),
      { ok: false, error: 'Sync is already enabled for this organization' },
      'the key is there',
    );
  });

  await road.step('the compliance report shows its fixed content, the probe summary and prints', async () => {
    await openPage('Compliance Report', 'Compliance Report');
    await page.getByRole('button', { name: 'Print Report' }).waitFor();
    for (const text of [
      'System configuration and data storage compliance report',
      'Local compliance rules',
      'Data Storage Declaration',
      'External Data Flow Declaration',
      'Server Information',
      'Database Configuration',
      'Compliance Status',
      'Audit Summary',
      'quild-prod-01',
      'PostgreSQL',
      '5433',
    ]) {
      await page.getByText(text, { exact: true }).first().waitFor();
    }
    checkEqual(await page.getByText('DISABLED', { exact: true }).count(), 6, 'six disabled flows');
    const tiles = await page.getByTestId('audit-tile').allInnerTexts();
    check(/^TOTAL RECORDS\n\d+$/.test(tiles[0]) && tiles[1] === 'UNIQUE USERS\n1', `summary tiles: ${JSON.stringify(tiles)}`);
    check(/^DATE RANGE\n\d{4}-\d\d-\d\d → \d{4}-\d\d-\d\d$/.test(tiles[2]), `date range: ${tiles[2]}`);
    await page.evaluate(() => {
      window.__printed = 0;
      window.print = () => {
        window.__printed += 1;
      };
    });
    await page.getByRole('button', { name: 'Print Report' }).click();
    checkEqual(await page.evaluate(() => window.__printed), 1, 'window.print calls');
    await screenshot(page, 'local-compliance');
  });

  await road.step('the disclosure text is saved trimmed, reloaded, and cleared to nothing', async () => {
    const editor = page.locator('#compliance-disclosure');
    const stamp = await page.getByTestId('report-stamp').innerText();
    await editor.fill('  Hello  ');
    check((await page.getByTestId('report-stamp').innerText()) !== stamp, 'typing draws a new report id');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Disclosure text saved.').waitFor();
    checkEqual(await call('get_disclosure_text'), 'Hello', 'stored text');
    checkEqual(await editor.inputValue(), '  Hello  ', 'the editor keeps the text as typed');
    await editor.press('End');
    await editor.type('!');
    checkEqual(await page.getByText('Disclosure text saved.').count(), 0, 'typing hides the confirmation');
    await page.reload();
    await page.getByRole('button', { name: 'Print Report' }).waitFor();
    await eventually(async () => (await editor.inputValue()) === 'Hello', 'the stored text fills the editor');
    await editor.fill('   ');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Disclosure text saved.').waitFor();
    checkEqual(await call('get_disclosure_text'), null, 'a blank editor stores null');
    await page.reload();
    await page.getByRole('button', { name: 'Print Report' }).waitFor();
    checkEqual(await editor.inputValue(), '', 'an empty editor after the reload');
    // A refused save shows the command's own message and keeps the stored text.
    await editor.fill('Not stored');
    await call('logout');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('alert').filter({ hasText: 'No organization ID found' }).waitFor();
    checkEqual(await editor.inputValue(), 'Not stored', 'the editor keeps its text');
    await signInAndUnlock();
    checkEqual(await call('get_disclosure_text'), null, 'the stored text is unchanged');
  });

  await road.step('the probe: other statuses give zeros, a reply without data the error view with the editor', async () => {
    const arm = (fault) => postJson(`${backend.url}/__control`, { path: '/api/audit/logs', ...fault });
    await arm({ mode: 'reply', status: 503, body: { error: 'down' } });
    await page.reload();
    await page.getByRole('button', { name: 'Print Report' }).waitFor();
    const tiles = await page.getByTestId('audit-tile').allInnerTexts();
    checkSame(tiles.slice(0, 3), ['TOTAL RECORDS\n0', 'UNIQUE USERS\n0', 'DATE RANGE\n → '], 'no summary');
    await arm({ mode: 'reply', status: 200, body: { success: true } });
    await page.reload();
    await page.getByText('Error: Failed to load compliance data').waitFor();
    checkEqual(await page.getByRole('button', { name: 'Print Report' }).count(), 0, 'no report in the error view');
    // The device's disclosure text stays editable here.
    await page.locator('#compliance-disclosure').fill('Written without the report');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Disclosure text saved.').waitFor();
    checkEqual(await call('get_disclosure_text'), 'Written without the report', 'saved from the error view');
    await postJson(`${backend.url}/__control`, { reset: true });
  });

  await road.step('no secret reaches the console and no page error happened', async () => {
    const token = await answerOf('get_auth_token');
    const secrets = [ACCOUNT_PASSWORD, LOCAL_PASSWORD, PASSPHRASE];
    if (token.ok && token.value) secrets.push(token.value);
    for (const secret of secrets) check(!session.consoleLines.some((l) => l.text.includes(secret)), 'a secret was written to the console');
    checkEqual(session.pageErrors.length, 0, `page errors: ${session.pageErrors.join('; ')}`);
  });

  await session.context.close().catch(() => {});
  return road.results;
}
