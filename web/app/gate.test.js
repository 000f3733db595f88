import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkAuth, decideView } from './gate.js';

let logs;
beforeEach(() => {
  logs = [];
  vi.spyOn(console, 'log').mockImplementation((...items) => logs.push(['log', ...items]));
  vi.spyOn(console, 'error').mockImplementation((...items) => logs.push(['error', ...items]));
});
afterEach(() => vi.restoreAllMocks());

function fakes({ token, unlocked, completed, throwAt }) {
  const calls = [];
  const step = (name, value) => async () => {
    calls.push(name);
    if (throwAt === name) throw new Error('boom');
    return value;
  };
  return {
    calls,
    auth: { getToken: step('getToken', token), isUnlocked: step('isUnlocked', unlocked) },
    setup: { getSetupCompleted: step('getSetupCompleted', completed) },
  };
}

describe('checkAuth', () => {
  it.each([
    ['nobody signed in', { token: null }, ['getToken'], { signedIn: false }],
    ['an empty token counts as none', { token: '' }, ['getToken'], { signedIn: false }],
    ['signed in, database closed', { token: 't', unlocked: false }, ['getToken', 'isUnlocked'], { signedIn: true, unlocked: false }],
    [
      'signed in, open, set-up not finished',
      { token: 't', unlocked: true, completed: false },
      ['getToken', 'isUnlocked', 'getSetupCompleted'],
      { signedIn: true, unlocked: true, setupCompleted: false },
    ],
    [
      'signed in, open, set-up finished',
      { token: 't', unlocked: true, completed: true },
      ['getToken', 'isUnlocked', 'getSetupCompleted'],
      { signedIn: true, unlocked: true, setupCompleted: true },
    ],
    [
      'an unexpected failure counts as signed out',
      { token: 't', throwAt: 'isUnlocked' },
      ['getToken', 'isUnlocked'],
      { signedIn: false },
    ],
  ])('%s', async (_name, answers, expectedCalls, expected) => {
    const f = fakes(answers);
    await expect(checkAuth(f)).resolves.toEqual(expected);
    expect(f.calls).toEqual(expectedCalls);
  });

  it('writes its console lines in order without the token', async () => {
    await checkAuth(fakes({ token: 'very-secret', unlocked: true, completed: true }));
    expect(logs).toEqual([
      ['log', '🔍 [APP] checkAuth called'],
      ['log', '🔍 [APP] checkAuth token:', 'present'],
      ['log', '🔍 [APP] checking isUnlocked'],
      ['log', '🔍 [APP] isUnlocked:', true],
    ]);
  });

  it('logs "null" for no token and the error line for a failure', async () => {
    await checkAuth(fakes({ token: null }));
    expect(logs.at(-1)).toEqual(['log', '🔍 [APP] checkAuth token:', 'null']);
    logs.length = 0;
    await checkAuth(fakes({ throwAt: 'getToken' }));
    expect(logs.at(-1)[0]).toBe('error');
    expect(logs.at(-1)[1]).toBe('❌ [APP] Auth check error:');
  });
});

describe('decideView', () => {
  it.each([
    [{ loading: true, signedIn: true, unlocked: true, setupCompleted: true }, 'loading'],
    [{ loading: false, signedIn: false, unlocked: true, setupCompleted: true }, 'sign-in'],
    [{ loading: false, signedIn: true, unlocked: false, setupCompleted: true }, 'unlock'],
    [{ loading: false, signedIn: true, unlocked: true, setupCompleted: false }, 'wizard'],
    [{ loading: false, signedIn: true, unlocked: true, setupCompleted: true }, 'app'],
  ])('%j shows %s', (gate, view) => {
    expect(decideView(gate)).toBe(view);
  });
});
