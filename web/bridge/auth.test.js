import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from './testBridge.js';
import { auth } from './auth.js';
import { setup } from './setup.js';

const TOKEN = 'secret-token-value-123';
let logs;

function fail(text) {
  return () => {
    throw text;
  };
}

beforeEach(() => {
  logs = [];
  for (const level of ['log', 'error', 'warn', 'info']) {
    vi.spyOn(console, level).mockImplementation((...items) => logs.push([level, ...items]));
  }
});

afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
});

function allLogText() {
  return JSON.stringify(logs);
}

describe('auth reading wrappers never fail', () => {
  it.each([
    ['getToken', 'get_auth_token', null],
    ['getOrganizationId', 'get_organization_id', null],
    ['getSalt', 'get_salt', null],
    ['getUserName', 'get_user_name', null],
    ['getUserEmail', 'get_user_email', null],
    ['isUnlocked', 'is_database_unlocked', false],
  ])('%s answers its default when %s fails', async (wrapper, cmd, fallback) => {
    installFakeBridge({ [cmd]: fail('settings store broken') });
    await expect(auth[wrapper]()).resolves.toBe(fallback);
  });

  it('getSetupCompleted answers false when the command fails', async () => {
    installFakeBridge({ get_setup_completed: fail('settings store broken') });
    await expect(setup.getSetupCompleted()).resolves.toBe(false);
  });
});

describe('auth console lines', () => {
  it('getToken with nobody signed in writes the swallowed-failure line and answers null', async () => {
    installFakeBridge({ get_auth_token: fail('No token found') });
    await expect(auth.getToken()).resolves.toBeNull();
    expect(logs).toEqual([
      ['log', '🔍 [FRONTEND] getToken called'],
      ['error', '🔴 [FRONTEND] getToken failed with:', 'No token found'],
    ]);
  });

  it.each([
    [TOKEN, 'token received'],
    ['', 'empty'],
    [null, 'empty'],
  ])('getToken answering %j logs %s and never the token', async (answer, note) => {
    installFakeBridge({ get_auth_token: () => answer });
    await expect(auth.getToken()).resolves.toBe(answer);
    expect(logs.at(-1)).toEqual(['log', '✅ [FRONTEND] getToken result:', note]);
    expect(allLogText()).not.toContain(TOKEN);
  });

  it('login sends email and password, answers the token and logs neither', async () => {
    const calls = installFakeBridge({ login: () => TOKEN });
    await expect(auth.login('a@b.example', 'hunter22')).resolves.toBe(TOKEN);
    expect(calls).toEqual([{ cmd: 'login', args: { email: 'a@b.example', password: 'hunter22' } }]);
    expect(logs).toEqual([
      ['log', '🔑 [FRONTEND] login called'],
      ['log', '✅ [FRONTEND] login result:', 'token received'],
    ]);
    expect(allLogText()).not.toContain('hunter22');
  });

  it('login passes the failure text on after logging it', async () => {
    installFakeBridge({ login: fail('Login failed') });
    await expect(auth.login('a@b.example', 'pw')).rejects.toBe('Login failed');
    expect(logs.at(-1)).toEqual(['error', '❌ [FRONTEND] login error:', 'Login failed']);
  });

  it.each([
    ['getOrganizationId', '🔍 [FRONTEND] getOrganizationId called'],
    ['isUnlocked', '🔍 [FRONTEND] isUnlocked called'],
    ['logout', '🔑 [FRONTEND] logout called'],
  ])('%s writes its line first', async (wrapper, line) => {
    installFakeBridge({ get_organization_id: () => 'org', is_database_unlocked: () => true, logout: () => null });
    await auth[wrapper]();
    expect(logs[0]).toEqual(['log', line]);
  });
});

describe('passing wrappers', () => {
  it.each([
    ['unlockDatabase', ['pw'], 'unlock_database', { password: 'pw' }],
    ['logout', [], 'logout', {}],
  ])('auth.%s sends %s and passes failures on', async (wrapper, args, cmd, sent) => {
    const calls = installFakeBridge({ [cmd]: fail('Incorrect password') });
    await expect(auth[wrapper](...args)).rejects.toBe('Incorrect password');
    expect(calls).toEqual([{ cmd, args: sent }]);
  });

  it('unlockDatabase and logout resolve with no value', async () => {
    installFakeBridge({ unlock_database: () => null, logout: () => null });
    await expect(auth.unlockDatabase('pw')).resolves.toBeUndefined();
    await expect(auth.logout()).resolves.toBeUndefined();
  });

  it.each([
    ['enableSync', [], 'enable_sync', {}, null, undefined],
    ['exportEnrollmentPackage', ['pass phrase', '/tmp/a.quild'], 'export_enrollment_package', { passphrase: 'pass phrase', filePath: '/tmp/a.quild' }, '/tmp/a.quild', '/tmp/a.quild'],
    ['setSetupCompleted', [true], 'set_setup_completed', { completed: true }, null, undefined],
  ])('setup.%s sends its arguments and answers as the table says', async (wrapper, args, cmd, sent, answer, expected) => {
    const calls = installFakeBridge({ [cmd]: () => answer });
    await expect(setup[wrapper](...args)).resolves.toBe(expected);
    expect(calls).toEqual([{ cmd, args: sent }]);
  });

  it('setup.enableSync passes the command text on', async () => {
    installFakeBridge({ enable_sync: fail('Sync is already enabled for this organization') });
    await expect(setup.enableSync()).rejects.toBe('Sync is already enabled for this organization');
  });
});
