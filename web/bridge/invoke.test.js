import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from './testBridge.js';
import { invoke } from './invoke.js';

afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
});

describe('invoke', () => {
  it('sends the command name and argument object and resolves with the result', async () => {
    const calls = installFakeBridge({ get_debtor: ({ id }) => ({ id, name: 'Ann' }) });
    await expect(invoke('get_debtor', { id: 'x1' })).resolves.toEqual({ id: 'x1', name: 'Ann' });
    expect(calls).toEqual([{ cmd: 'get_debtor', args: { id: 'x1' } }]);
  });

  it('sends an empty argument object by default and passes null results on', async () => {
    const calls = installFakeBridge({ logout: () => null });
    await expect(invoke('logout')).resolves.toBeNull();
    expect(calls).toEqual([{ cmd: 'logout', args: {} }]);
  });

  it('rejects with the bare message text, not an error object', async () => {
    installFakeBridge({
      get_auth_token: () => {
        throw 'No token found';
      },
    });
    const failure = await invoke('get_auth_token').catch((e) => e);
    expect(failure).toBe('No token found');
  });

  it('rejects with the shell text for an unknown command', async () => {
    installFakeBridge({});
    await expect(invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
  });

  it('keeps a non-error failure value as it is', async () => {
    globalThis.window.webkit = { messageHandlers: { invoke: { postMessage: () => Promise.reject('plain') } } };
    await expect(invoke('x')).rejects.toBe('plain');
  });

  it('rejects with a text when the page has no native bridge', async () => {
    removeFakeBridge();
    await expect(invoke('get_auth_token')).rejects.toBeTypeOf('string');
  });

  it('turns a bridge that throws synchronously into a rejection', async () => {
    globalThis.window.webkit = {
      messageHandlers: {
        invoke: {
          postMessage: () => {
            throw new Error('could not clone');
          },
        },
      },
    };
    await expect(invoke('x')).rejects.toBe('could not clone');
  });
});
