// The main road through the front end against the real native side: sign in, create the
// database, the first-run wizard (sync key and enrollment package), the framed application,
// a second device importing the exported package, reloads, logout, and a returning user
// unlocking with a wrong and then the right password.
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import {
  Road,
  check,
  checkEqual,
  eventually,
  holdCommand,
  hostInvoke,
  newPage,
  postJson,
  screenshot,
} from './lib/harness.mjs';

const EMAIL = process.env.QUILD_DEMO_EMAIL ?? 'demo@quild.local';
const ACCOUNT_PASSWORD = process.env.QUILD_DEMO_PASSWORD ?? 'demo-password';
const LOCAL_PASSWORD = 'correct horse 42';
const PASSPHRASE = 'package passphrase 9';
// A colleague of the same organisation, and an account of another organisation.
const COLLEAGUE = { email: 'agent@quild.local', password: 'agent-password' };
const OUTSIDER = { email: 'other@quild.local', password: 'other-password' };


const SYNC_LABELS = ['Synced', 'Syncing', 'Connecting', 'Offline', 'Sync off', 'Sync problem'];

function path(page) {
  return new URL(page.url()).pathname;
}

async function bannerText(page) {
  const banner = page.getByTestId('error-banner');
  return (await banner.count()) ? banner.innerText() : '';
}

async function expectBanner(page, text) {
  await eventually(async () => (await bannerText(page)) === text, `error banner should read "${text}"`);
}

async function expectSubtitle(page, text) {
  await page.getByTestId('logo-subtitle').filter({ hasText: text }).waitFor();
}

async function headerTitle(page) {
  return page.locator('header h1').innerText();
}

async function syncLabel(page) {
  return page.getByTestId('sync-indicator').innerText();
}

export default async function mainRoad(ctx) {
  const browser = await ctx.launchBrowser();
  const backend = await ctx.startBackend();
  const dataDir = ctx.newDataDir();
  let current = await ctx.startHost(dataDir, backend);
  await ctx.expectServed(current);
  const host = () => current;
  const restartHost = async () => {
    await current.stop();
    current = await ctx.startHost(dataDir, backend);
  };
  // Another device: a host of its own on a fresh data directory, against the same backend.
  const startOtherHost = () => ctx.startHost(ctx.newDataDir(), backend);
  const road = new Road('main road');
  const work = ctx.tempDir('quild-road-');
  const packagePath = join(work, 'first-device.quild');
  let session = await newPage(browser);
  let { page } = session;
  const allConsole = [];
  const allErrors = [];
  let pathBeforeLogout = '';

  const setSaveDialog = (p) => postJson(`${host().url}/__test/save-dialog`, { path: p });
  const signIn = async (email, password) => {
    await page.fill('#login-email', email);
    await page.fill('#login-password', password);
    await page.getByRole('button', { name: 'Sign In' }).click();
  };
  const collectConsole = () => {
    allConsole.push(...session.consoleLines.splice(0));
    allErrors.push(...session.pageErrors.splice(0));
  };

  await road.step('first start shows the sign-in screen', async () => {
    await page.goto(`${host().url}/index.html`);
    await expectSubtitle(page, 'Client Dashboard');
    check(await page.locator('#login-email').evaluate((el) => el === document.activeElement), 'e-mail input has focus');
    const lines = session.consoleLines.map((l) => l.text);
    check(lines.includes('✅ invoke loaded: function'), 'bridge load line is written');
    check(lines.includes('🔍 [APP] checkAuth token: null'), 'the gate logs that no token is stored');
    check(
      session.consoleLines.some((l) => l.type === 'error' && l.text === '🔴 [FRONTEND] getToken failed with: No token found'),
      'getToken logs its swallowed failure',
    );
    await screenshot(page, 'sign-in');
  });

  await road.step('sign-in sends nothing for a malformed address and shows a refusal', async () => {
    await signIn('not-an-address', 'whatever');
    await page.waitForTimeout(300); // give a wrongly sent request the chance to show up
    check(!session.consoleLines.some((l) => l.text.includes('login called')), 'no login call for a malformed address');
    await signIn(EMAIL, 'definitely the wrong password');
    await eventually(async () => (await bannerText(page)) !== '', 'a refused sign-in shows a message');
    await expectSubtitle(page, 'Client Dashboard');
  });

  await road.step(
    'sign-in leads to the unlock screen of a new database',
    async () => {
      const login = await holdCommand(page, 'login');
      const exists = await holdCommand(page, 'database_exists');
      await signIn(EMAIL, ACCOUNT_PASSWORD);
      // While the sign-in runs its button and inputs are disabled.
      const busyButton = page.getByRole('button', { name: 'Signing in...' });
      await busyButton.waitFor();
      check(await busyButton.isDisabled(), 'the sign-in button is disabled while signing in');
      check(await page.locator('#login-email').isDisabled(), 'the e-mail input is disabled while signing in');
      await login.release();
      // Until the existence check answers, the unlock screen waits in the existing-database
      // mode with its button disabled.
      await expectSubtitle(page, 'Enter Local Encryption Password');
      check(await page.getByRole('button', { name: 'Unlock' }).isDisabled(), 'unlock waits for the existence check');
      check(exists.seen() > 0, 'the existence check was sent');
      await exists.release();
      await expectSubtitle(page, 'Set Local Encryption Password');
      check(await page.getByRole('button', { name: 'Set Password' }).isEnabled(), 'unlock enabled after the check');
      await page.getByText('This password cannot be recovered. Store it safely.').waitFor();
      check(await page.locator('#unlock-confirm').isVisible(), 'confirmation input in new-database mode');
      await page.getByRole('button', { name: 'Set Password' }).waitFor();
      await screenshot(page, 'unlock-new-database');
    },
  );

  await road.step('the new password is checked, then the database is created', async () => {
    await page.fill('#unlock-password', 'short');
    await page.fill('#unlock-confirm', 'other');
    await page.getByRole('button', { name: 'Set Password' }).click();
    await expectBanner(page, 'Passwords do not match');
    await page.fill('#unlock-password', '1234567');
    await page.fill('#unlock-confirm', '1234567');
    await page.getByRole('button', { name: 'Set Password' }).click();
    await expectBanner(page, 'Password must be at least 8 characters');
    await page.fill('#unlock-password', LOCAL_PASSWORD);
    await page.fill('#unlock-confirm', LOCAL_PASSWORD);
    await page.press('#unlock-confirm', 'Enter');
    await expectSubtitle(page, 'Welcome to QUILD');
    checkEqual(await page.getByTestId('wizard-step-lit').count(), 0, 'lit dots on the welcome step');
  });

  await road.step('the wizard enables sync', async () => {
    await page.getByRole('button', { name: 'Get Started' }).click();
    await expectSubtitle(page, 'Enable Sync');
    checkEqual(await page.getByTestId('wizard-step-lit').count(), 1, 'lit dots on the sync step');
    await page.getByRole('button', { name: 'Enable Sync' }).click();
    await expectSubtitle(page, 'Export Enrollment Package');
    checkEqual(await page.getByTestId('wizard-step-lit').count(), 2, 'lit dots on the export step');
  });

  await road.step('a wizard started again passes an already enabled sync key', async () => {
    await page.reload();
    await expectSubtitle(page, 'Welcome to QUILD');
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.getByRole('button', { name: 'Enable Sync' }).click();
    await expectSubtitle(page, 'Export Enrollment Package');
    checkEqual(await bannerText(page), '', 'no message after passing an existing key');
  });

  await road.step(
    'the package is exported through the save dialog after the passphrase checks',
    async () => {
      await page.getByRole('button', { name: 'Export Package' }).click();
      await expectBanner(page, 'Choose a file path first');
      await setSaveDialog(null);
      await page.getByRole('button', { name: 'Choose File' }).click();
      await eventually(async () => (await bannerText(page)) === '', 'choosing clears the message');
      checkEqual(await page.inputValue('#wizard-path'), '', 'a cancelled dialog leaves the path empty');
      await setSaveDialog(packagePath);
      await page.getByRole('button', { name: 'Choose File' }).click();
      await eventually(async () => (await page.inputValue('#wizard-path')) === packagePath, 'the chosen path is shown');
      await page.fill('#wizard-pass', '1234567');
      await page.fill('#wizard-pass-confirm', 'different');
      await page.getByRole('button', { name: 'Export Package' }).click();
      await expectBanner(page, 'Passphrase must be at least 8 characters');
      await page.fill('#wizard-pass', PASSPHRASE);
      await page.getByRole('button', { name: 'Export Package' }).click();
      await expectBanner(page, 'Passphrases do not match');
      await page.fill('#wizard-pass-confirm', PASSPHRASE);
      await page.getByRole('button', { name: 'Export Package' }).click();
      await expectSubtitle(page, 'Setup Complete');
      checkEqual(await page.getByTestId('wizard-success').innerText(), packagePath, 'the written path is shown');
      checkEqual(await page.getByTestId('wizard-step-lit').count(), 3, 'lit dots on the done step');
      check(existsSync(packagePath) && statSync(packagePath).size > 0, 'the package file was written');
      await screenshot(page, 'wizard-done');
    },
  );

  await road.step(
    'another device imports the package with the right passphrase, for its own organisation only',
    async () => {
      const other = await startOtherHost();
      try {
        const call = (cmd, args = {}) => hostInvoke(other.url, cmd, args);
        const expectAnswer = async (cmd, args, expected, what) =>
          checkEqual(JSON.stringify(await call(cmd, args)), JSON.stringify(expected), what);
        const signInThere = async ({ email, password }) => {
          const answer = await call('login', { email, password });
          check(answer.ok, `sign-in of ${email} on the other device: ${answer.error}`);
        };
        const importPackage = (passphrase) => ({ passphrase, filePath: packagePath });

        await signInThere(OUTSIDER);
        await expectAnswer('import_enrollment_package', importPackage(PASSPHRASE),
          { ok: false, error: 'Organization mismatch' }, 'import for another organisation');
        await signInThere(COLLEAGUE);
        await expectAnswer('unlock_database', { password: 'other device password' },
          { ok: true, value: null }, 'a new database on the other device');
        await expectAnswer('import_enrollment_package', importPackage('not the passphrase'),
          { ok: false, error: 'Wrong passphrase or corrupted package' }, 'import with a wrong passphrase');
        check(existsSync(packagePath), 'a refused package file stays in place');
        await expectAnswer('import_enrollment_package', importPackage(PASSPHRASE),
          { ok: true, value: null }, 'import with the right passphrase');
        check(!existsSync(packagePath), 'the imported package file is deleted');
        // The organisation key is now stored in the other device's database.
        await expectAnswer('enable_sync', {},
          { ok: false, error: 'Sync is already enabled for this organization' }, 'sync on the other device');
      } finally {
        await other.stop();
      }
    },
    { leaf: true },
  );

  await road.step(
    'finishing the wizard shows the framed dashboard with the sync indicator',
    async () => {
      await page.getByRole('button', { name: 'Finish Setup' }).click();
      await eventually(async () => path(page) === '/dashboard', 'the application opens at /dashboard');
      await eventually(async () => (await headerTitle(page)) === 'Dashboard', 'the header is titled Dashboard');
      checkEqual(await page.locator('nav [aria-current="page"]').count(), 0, 'no side-bar entry is active on /dashboard');
      // Enabling sync does not start the engine: the indicator stays off until the next unlock.
      await page.waitForTimeout(2500);
      checkEqual(await syncLabel(page), 'Sync off', 'sync indicator after the wizard');
      checkEqual(await page.getByTestId('sync-indicator').getAttribute('title'), 'Sync off', 'indicator tooltip');
      const badge = await page.locator('header div[aria-hidden="true"]').innerText();
      check(/^[^?]{1,2}$/.test(badge), `the user badge shows initials (got ${JSON.stringify(badge)})`);
      await screenshot(page, 'dashboard');
    },
  );

  await road.step('the side bar navigates inside the frame', async () => {
    await page.getByRole('link', { name: 'Analytics' }).click();
    await page.getByText('Analytics charts will appear here').waitFor();
    checkEqual(path(page), '/analytics', 'path after clicking Analytics');
    checkEqual(await headerTitle(page), 'Analytics', 'title');
    checkEqual(await page.locator('nav [aria-current="page"]').innerText(), 'Analytics', 'active entry');
    await page.getByRole('link', { name: 'Billing' }).click();
    await page.getByText('Billing information will appear here').waitFor();
    await page.goBack();
    await page.getByText('Analytics charts will appear here').waitFor();
  });

  await road.step('a reload at a deep path comes back to that page', async () => {
    const debtorPath = '/collections/2b7e1f4c-93a8-4d55-a1f2-0c9b8e7d6a51';
    await page.goto(`${host().url}${debtorPath}`);
    await eventually(async () => (await headerTitle(page)) === 'Collections', 'a debtor profile is titled Collections');
    checkEqual(path(page), debtorPath, 'the path survives the reload');
    for (const p of ['/collections/a/b', '/users/x', '/index.html']) {
      await page.goto(`${host().url}${p}`);
      await eventually(async () => path(page) === '/dashboard', `${p} is redirected to /dashboard`);
    }
    await page.getByRole('link', { name: 'Billing' }).click();
    await page.getByText('Billing information will appear here').waitFor();
  });

  await road.step('logout leads back to sign-in, and signing in again to unlock', async () => {
    pathBeforeLogout = path(page);
    await page.getByRole('button', { name: 'Logout' }).click();
    await expectSubtitle(page, 'Client Dashboard');
    checkEqual(await page.inputValue('#login-email'), '', 'the sign-in screen starts empty');
    await signIn(EMAIL, ACCOUNT_PASSWORD);
    await expectSubtitle(page, 'Enter Local Encryption Password');
    checkEqual(await page.locator('#unlock-confirm').count(), 0, 'no confirmation input for an existing database');
  });

  await road.step('a wrong local password is refused, the right one opens the application', async () => {
    await page.fill('#unlock-password', 'not the password');
    await page.getByRole('button', { name: 'Unlock' }).click();
    await expectBanner(page, 'Failed to unlock database');
    await page.fill('#unlock-password', LOCAL_PASSWORD);
    await page.press('#unlock-password', 'Enter');
    await page.getByText('Billing information will appear here').waitFor();
    checkEqual(path(page), pathBeforeLogout, 'the application opens where logout left it');
  });

  await road.step('a returning user after a restart goes straight to unlock', async () => {
    collectConsole();
    await session.context.close();
    await restartHost();
    session = await newPage(browser);
    page = session.page;
    await page.goto(`${host().url}/index.html`);
    await expectSubtitle(page, 'Enter Local Encryption Password');
    await page.fill('#unlock-password', 'still not the password');
    await page.getByRole('button', { name: 'Unlock' }).click();
    await expectBanner(page, 'Failed to unlock database');
    await page.fill('#unlock-password', LOCAL_PASSWORD);
    await page.getByRole('button', { name: 'Unlock' }).click();
    await eventually(async () => path(page) === '/dashboard', 'the application opens at /dashboard');
    await screenshot(page, 'returning-user');
  });

  await road.step(
    'the sync indicator follows the engine that the unlock started',
    async () => {
    await eventually(async () => SYNC_LABELS.includes(await syncLabel(page)), 'the sync indicator shows a known state');
    // With an organisation key the unlock starts the engine; the indicator then leaves "Sync off".
    const label = await eventually(
      async () => {
        const l = await syncLabel(page);
        return l !== 'Sync off' && l;
      },
      'the sync indicator follows the started engine',
    );
    console.log(`       sync indicator after unlock: ${label}`);
    await screenshot(page, 'returning-user-sync');
    },
    { leaf: true },
  );

  await road.step('no secret reaches the console and no page error happened', async () => {
    collectConsole();
    const token = await hostInvoke(host().url, 'get_auth_token');
    const secrets = [ACCOUNT_PASSWORD, LOCAL_PASSWORD, PASSPHRASE];
    if (token.ok && token.value) secrets.push(token.value);
    for (const secret of secrets) {
      check(!allConsole.some((l) => l.text.includes(secret)), 'a secret was written to the console');
    }
    checkEqual(allErrors.length, 0, `page errors: ${allErrors.join('; ')}`);
  });

  await session.context.close().catch(() => {});
  return road.results;
}
