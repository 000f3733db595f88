// Takes a PNG of every screen of the built front end into one directory, for the look comparison
// (compare.mjs). Same seeded data, clock, time zone, locale and window size on every run:
//
//     node tests/browser/looks/shoot.mjs OUT_DIR
//
// It starts its own quild-dev-backend and quild-test-host (build/bin, or QUILD_TEST_BIN_DIR) on a
// fresh data directory and drives Debian's Chromium at 1280x800. Texts that come from the real
// clock of the native side or the stand-in (record times, the sync state, keys made at random)
// are covered by a fixed mask, so two runs on one build give the same pixels.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { shootCaseStates } from './caseStates.mjs';
import { apiHostArg, freePort, hostInvoke, launchBrowser, newPage, postJson, servesPageShell, startServer, tempDir } from '../lib/harness.mjs';

const OUT = process.argv[2];
if (!OUT) {
  console.error('usage: shoot.mjs OUT_DIR');
  process.exit(2);
}

// The page's clock: a Monday in the middle of a month, so the calendar shows the seeded events.
const NOW = new Date('2026-03-16T10:00:00Z');
const EMAIL = 'demo@quild.local';
const ACCOUNT_PASSWORD = 'demo-password';
const LOCAL_PASSWORD = 'looks local password';

const cleanups = [];
async function cleanup() {
  for (const fn of cleanups.reverse()) {
    try {
      await fn();
    } catch (e) {
      console.error(`cleanup failed: ${e}`);
    }
  }
}

async function main() {
  rmSync(OUT, { recursive: true, force: true });
  mkdirSync(OUT, { recursive: true });

  const backend = await startServer('quild-dev-backend', ['--port', '0']);
  cleanups.push(() => backend.stop());
  const dataDir = tempDir('quild-looks-');
  cleanups.push(() => rmSync(dataDir, { recursive: true, force: true }));
  writeFileSync(join(dataDir, 'settings.dat'), JSON.stringify({ listen_port: await freePort() }), { mode: 0o600 });
  const host = await startServer('quild-test-host', ['--data-dir', dataDir, '--backend', backend.url], {
    env: { XDG_DATA_HOME: join(dataDir, 'xdg-data'), XDG_CONFIG_HOME: join(dataDir, 'xdg-config'), XDG_CACHE_HOME: join(dataDir, 'xdg-cache') },
  });
  cleanups.push(() => host.stop());
  if (!(await servesPageShell(host.url))) throw new Error('the test host does not serve the built front end: build web/ first');

  // Rasterising in one pass on one thread keeps the edges of round corners the same on every run.
  const { browser, close } = await launchBrowser({
    args: [
      apiHostArg(backend.url),
      '--force-color-profile=srgb',
      '--force-device-scale-factor=1',
      '--disable-partial-raster',
      '--disable-threaded-animation',
      '--disable-threaded-scrolling',
      '--disable-checker-imaging',
      '--num-raster-threads=1',
      '--disable-lcd-text',
    ],
  });
  cleanups.push(close);
  // QUILD_LOOKS_SCHEME=dark shoots everything with the system asking for a dark colour scheme.
  const colorScheme = process.env.QUILD_LOOKS_SCHEME === 'dark' ? 'dark' : 'light';
  const { page } = await newPage(browser, { timezoneId: 'UTC', locale: 'en-US', colorScheme, reducedMotion: 'reduce' });
  await page.clock.setFixedTime(NOW);

  const call = async (cmd, args = {}) => {
    const answer = await hostInvoke(host.url, cmd, args);
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
    return answer.value;
  };
  const names = [];

  // Waits until the page has settled: no request in flight, no loading line or spinner, fonts in.
  const settle = async () => {
    await page.waitForLoadState('networkidle').catch(() => {});
    await page.waitForFunction(() => {
      if (/Loading|Enabling\.\.\./.test(document.body.innerText)) return false;
      return !document.querySelector('[role="status"][aria-label="Loading"]');
    }, null, { timeout: 30_000 }).catch(() => console.log('  (still loading after 30 s)'));
    await page.evaluate(() => document.fonts.ready);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  };

  // Everything that shows the real clock of the native side or the stand-in, or a random key.
  const volatile = () => [
    page.getByTestId('sync-indicator'),
    page.getByText(/\b\d{1,2}:\d{2}(:\d{2})?\b/),
    page.getByText(/\b(just now|\d+ (seconds?|minutes?|hours?) ago)\b/i),
  ];

  const shot = async (name, masks = []) => {
    await settle();
    const path = join(OUT, `${name}.png`);
    await page.screenshot({ path, animations: 'disabled', caret: 'hide', mask: [...volatile(), ...masks], maskColor: '#ff00ff' });
    names.push(name);
    console.log(`  ${name}`);
  };

  // A framed page taller than the window: one more shot with the main area scrolled to its end.
  const shotPage = async (name) => {
    await shot(name);
    const main = page.getByRole('main');
    if ((await main.count()) !== 1) return;
    const scrolls = await main.evaluate((el) => el.scrollHeight > el.clientHeight);
    if (!scrolls) return;
    await main.evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    await shot(`${name}-end`);
    await main.evaluate((el) => {
      el.scrollTop = 0;
    });
  };

  const open = async (path) => {
    await page.goto(`${host.url}${path}`);
  };

  // Entry screens.
  await open('/index.html');
  await page.locator('#login-email').waitFor();
  await shot('sign-in');
  await page.fill('#login-email', EMAIL);
  await page.fill('#login-password', 'wrong password');
  await page.getByRole('button', { name: 'Sign In' }).click();
  await page.getByRole('button', { name: 'Sign In' }).waitFor();
  await page.getByText('Invalid email or password').first().waitFor();
  await shot('sign-in-failed');
  await page.fill('#login-password', ACCOUNT_PASSWORD);
  await page.getByRole('button', { name: 'Sign In' }).click();
  await page.locator('#unlock-password').waitFor();
  await shot('unlock-new');
  await page.fill('#unlock-password', LOCAL_PASSWORD);
  await page.fill('#unlock-confirm', 'other');
  await page.getByRole('button', { name: 'Set Password' }).click();
  await page.getByText('Passwords do not match').waitFor();
  await shot('unlock-new-mismatch');
  await page.fill('#unlock-confirm', LOCAL_PASSWORD);
  await page.getByRole('button', { name: 'Set Password' }).click();
  await page.getByRole('button', { name: 'Get Started' }).waitFor();
  await shot('wizard-welcome');
  await page.getByRole('button', { name: 'Get Started' }).click();
  await page.getByRole('button', { name: 'Enable Sync' }).waitFor();
  await shot('wizard-sync');
  await page.getByRole('button', { name: 'Enable Sync' }).click();
  await page.getByRole('button', { name: 'Export Package' }).waitFor();
  await shot('wizard-export');
  await page.fill('#wizard-pass', 'looks passphrase');
  await page.fill('#wizard-pass-confirm', 'other passphrase');
  await page.getByRole('button', { name: 'Export Package' }).click();
  await page.getByText('Choose a file path first').waitFor();
  await shot('wizard-export-failed');
  // The written path names the scratch directory: masked.
  const packagePath = join(dataDir, 'first.quild');
  await postJson(`${host.url}/__test/save-dialog`, { path: packagePath });
  await page.getByRole('button', { name: 'Choose File' }).click();
  await page.fill('#wizard-pass-confirm', 'looks passphrase');
  await page.getByRole('button', { name: 'Export Package' }).click();
  await page.getByRole('button', { name: 'Finish Setup' }).waitFor();
  await shot('wizard-done', [page.getByText(packagePath).last(), page.locator('#wizard-path')]);

  // The returning user's unlock screen.
  await call('logout');
  await call('login', { email: EMAIL, password: ACCOUNT_PASSWORD });
  await open('/index.html');
  await page.locator('#unlock-password').waitFor();
  await shot('unlock');
  await call('unlock_database', { password: LOCAL_PASSWORD });
  await call('set_setup_completed', { completed: true });

  // Case records: three debtors, debts of several states, actions, communications, a document.
  const debtor = (name, surname, email, phone) => call('insert_debtor', { input: { name, surname, email, phone, data: {} } });
  const ada = await debtor('Ada', 'Lovelace', 'ada@example.org', '+44 20 7946 0001');
  const bo = await debtor('Bo', 'Diddley', null, '+1 555 0102');
  await debtor('Cyrus', 'Smith', 'cyrus@example.org', null);
  const debt = (id, amount, status, currency, due, description) =>
    call('insert_debt', { input: { debtor_id: id, amount, currency, status, due_date: due, description, data: null } });
  await debt(ada.id, 1250.5, 'ACTIVE', 'USD', '2026-04-01', 'Consumer loan');
  await debt(ada.id, 300, 'OVERDUE', 'EUR', '2026-02-15', 'Phone contract');
  await debt(bo.id, 99, 'PAID', 'USD', '2026-01-10', null);
  const action = (id, type, status, due, description) =>
    call('insert_action', { input: { debtor_id: id, type, status, assigned_to: null, due_date: due, description, data: null } });
  await action(ada.id, 'CALL', 'PENDING', '2026-03-20', 'Call about the loan');
  await action(ada.id, 'EMAIL', 'COMPLETED', '2026-03-02', 'Reminder sent');
  await action(bo.id, 'LETTER', null, null, null);
  const comm = (id, type, direction, content, duration) =>
    call('insert_communication', { input: { debtor_id: id, type, direction, content, duration, data: null } });
  await comm(ada.id, 'CALL', 'OUTBOUND', 'Promised to pay next week', 180);
  await comm(ada.id, 'EMAIL', 'INBOUND', 'Asked for a statement', null);
  await call('upload_document', {
    input: { entity_id: ada.id, entity_type: 'debtor', file_name: 'passport.txt', file_content: [104, 105], file_type: 'text/plain', category: 'id_card', is_primary: true },
  });

  // Calendar events on fixed days of the page's month (the stand-in's own are in the real month).
  const token = await call('get_auth_token');
  for (const [title, day, eventType] of [
    ['Payment due: Ada Lovelace', '09', 'PAYMENT_DUE'],
    ['Follow up Bo', '18', 'FOLLOW_UP'],
    ['Team meeting', '24', 'MANUAL'],
  ]) {
    const reply = await fetch(`${backend.url}/calendar/events`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ title, description: '', startDate: `2026-03-${day}T09:00:00Z`, endDate: `2026-03-${day}T10:00:00Z`, allDay: false, eventType }),
    });
    if (!reply.ok) throw new Error(`calendar event: ${reply.status}`);
  }

  // Every framed page, by its side-bar entry, in side-bar order.
  await open('/dashboard');
  const nav = page.getByRole('navigation');
  await nav.waitFor();
  const labels = await nav.getByRole('link').allInnerTexts();
  for (const label of labels) {
    await nav.getByRole('link', { name: label, exact: true }).click();
    await shotPage(`page-${label.toLowerCase().replace(/[^a-z0-9]+/g, '-')}`);
  }
  await open('/data-flow-audit');
  await shotPage('page-data-flow-audit');
  await open('/my-requests');
  await settle();
  await page.getByText('QUILD-000007').first().click();
  await shotPage('page-request-detail');
  await open(`/collections/${ada.id}`);
  await shotPage('page-debtor-profile');

  // The main dialogs.
  const dialog = async (path, button, name) => {
    await open(path);
    await settle();
    await page.getByRole('button', { name: button }).first().click();
    await shot(name);
  };
  await dialog('/collections', 'Add Debtor', 'dialog-add-debtor');
  await dialog(`/collections/${ada.id}`, '+ Add Debt', 'dialog-add-debt');
  await dialog(`/collections/${ada.id}`, '+ Add Action', 'dialog-add-action');
  await dialog(`/collections/${ada.id}`, '+ Log Communication', 'dialog-log-communication');
  await dialog('/users', 'Create Agent', 'dialog-create-agent');
  await dialog('/agents', 'Add Agent', 'dialog-add-agent');
  await dialog('/calendar', 'Add Event', 'dialog-add-event');
  await open('/connectors');
  await settle();
  await page.getByRole('combobox', { name: 'Provider' }).selectOption({ index: 1 });
  await page.getByRole('button', { name: 'Add', exact: true }).click();
  await shot('dialog-connector-acknowledgement');
  await page.getByRole('button', { name: 'I understand & connect' }).click();
  await page.getByText(/^Configure /).waitFor();
  await shot('dialog-connector-credentials');
  await open('/audit');
  await settle();
  await page.getByRole('button', { name: 'View details' }).first().click();
  await page.getByText('Audit Log Details').waitFor();
  await shot('dialog-audit-details');

  // States of the pages beyond their first view: failures, confirmations, sent forms.
  const fault = (rule) => postJson(`${backend.url}/__control`, rule);
  const nav2 = async (label) => {
    await page.getByRole('navigation').getByRole('link', { name: label, exact: true }).click();
    await settle();
  };
  await open('/settings');
  await settle();
  await page.getByRole('button', { name: 'Enable Sync' }).click();
  await page.getByText('Sync is already enabled for this organization').waitFor();
  await page.getByRole('button', { name: 'Export Package' }).click();
  await page.getByText('Choose a file path first').waitFor();
  await shot('state-settings-failed');
  await postJson(`${host.url}/__test/save-dialog`, { path: join(dataDir, 'second.quild') });
  await page.getByRole('button', { name: 'Choose File' }).click();
  await page.fill('#settings-export-pass', 'looks passphrase');
  await page.fill('#settings-export-pass-confirm', 'looks passphrase');
  await page.getByRole('button', { name: 'Export Package' }).click();
  await page.getByText(/^Exported to /).waitFor();
  await shot('state-settings-exported', [page.getByText(/^Exported to /), page.locator('#settings-export-path')]);

  // The dashboard while the database is locked: its failure and Retry.
  await call('logout');
  await nav2('Dashboard');
  await page.getByText('Failed to load dashboard data').waitFor();
  await shot('state-dashboard-failed');
  await call('login', { email: EMAIL, password: ACCOUNT_PASSWORD });
  await call('unlock_database', { password: LOCAL_PASSWORD });

  // The compliance report whose audit probe fails, then one whose disclosure text is saved.
  await fault({ path: '/api/audit/logs', mode: 'malformed', status: 200 });
  await nav2('Compliance Report');
  await page.getByText(/^Error: /).waitFor();
  await shot('state-compliance-failed');
  await fault({ reset: true });
  await nav2('Settings');
  await nav2('Compliance Report');
  await page.locator('#compliance-disclosure').fill('This message is from an authorized debt collector.');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByText('Disclosure text saved.').waitFor();
  await shot('state-compliance-saved');

  // A support request refused by the service, then one sent.
  await nav2('Support');
  await page.fill('#support-subject', 'Printer');
  await page.fill('#support-message', 'The report does not print.');
  await fault({ path: '/api/support/tickets', mode: 'reply', status: 503, body: { success: false, error: 'Support is closed' } });
  await page.getByRole('button', { name: 'Send to QUILD Owner' }).click();
  await page.getByRole('alert').waitFor();
  await shot('state-support-failed');
  await fault({ reset: true });
  await page.getByRole('button', { name: 'Send to QUILD Owner' }).click();
  await page.getByText('Request Sent!', { exact: false }).waitFor();
  await shot('state-support-sent');

  // The status page with services in each state (nothing in the host answers /api/status).
  const statusReply = {
    lastUpdated: '2026-03-16T09:59:00Z',
    data: {
      services: [
        { id: 1, serviceName: 'api', status: 'online', responseTime: 42, lastCheck: '2026-03-16T09:59:00Z' },
        { id: 2, serviceName: 'sync', status: 'degraded', responseTime: 900, statusMessage: 'Slow replies', lastCheck: '2026-03-16T09:59:00Z' },
        { id: 3, serviceName: 'relay', status: 'offline', lastCheck: '2026-03-16T09:59:00Z' },
      ],
    },
  };
  await page.route('**/api/status', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(statusReply) }));
  await nav2('QUILD Status');
  await page.getByTestId('service-card').first().waitFor();
  await shot('state-status-services');
  await page.unroute('**/api/status');

  await shootCaseStates({ page, open, settle, shot, ada, scratch: dataDir });

  writeFileSync(join(OUT, 'screens.txt'), `${names.join('\n')}\n`);
  console.log(`${names.length} screens in ${OUT}`);
}

try {
  await main();
  await cleanup();
} catch (e) {
  console.error(e?.stack ?? e);
  await cleanup();
  process.exit(1);
}
