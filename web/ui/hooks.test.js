import { describe, expect, it } from 'vitest';
import { commandRunner } from './hooks.js';
import { failureOrFixed } from './messages.js';

function recorder() {
  const events = [];
  const run = commandRunner({ setBusy: (b) => events.push(['busy', b]), show: (t) => events.push(['show', t]) });
  return { events, run };
}

describe('commandRunner', () => {
  it.each([
    ['success', async () => {}, undefined, true, [['show', ''], ['busy', true], ['busy', false]]],
    ['a command text shown as it comes', async () => Promise.reject('Sync is not enabled'), undefined, false,
      [['show', ''], ['busy', true], ['show', 'Sync is not enabled'], ['busy', false]]],
    ['a command text behind the fixed text', async () => Promise.reject('Database not unlocked'),
      (f) => failureOrFixed(f, 'Failed to save'), false,
      [['show', ''], ['busy', true], ['show', 'Failed to save'], ['busy', false]]],
    ['a refusal of the body itself', async (show) => show('Passwords do not match'), undefined, true,
      [['show', ''], ['busy', true], ['show', 'Passwords do not match'], ['busy', false]]],
  ])('%s', async (_name, body, toText, answer, events) => {
    const r = recorder();
    await expect(r.run(body, toText)).resolves.toBe(answer);
    expect(r.events).toEqual(events);
  });

  it('refuses a second run while the first is going, and runs again once it ended', async () => {
    const r = recorder();
    let finish;
    let calls = 0;
    const body = () => {
      calls += 1;
      return new Promise((resolve) => {
        finish = resolve;
      });
    };
    const first = r.run(body);
    await expect(r.run(body)).resolves.toBe(false);
    expect(calls).toBe(1);
    finish();
    await first;
    const third = r.run(body);
    finish();
    await expect(third).resolves.toBe(true);
    expect(calls).toBe(2);
  });
});
