import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../../bridge/testBridge.js';
import { DEV_ORIGIN } from '../../bridge/index.js';
import { loadAuditProbe } from './complianceProbe.js';

afterEach(() => {
  removeFakeBridge();
  vi.unstubAllGlobals();
});

const NOW = Date.parse('2026-03-05T12:00:00.000Z');
const reply = (status, text) => new Response(text, { status });

function stubFetch(answer) {
  const fetch = vi.fn(async () => (typeof answer === 'function' ? answer() : answer));
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

describe('loadAuditProbe', () => {
  it('sends one GET to the development address with the token and JSON content type', async () => {
    installFakeBridge({ get_auth_token: () => 'tok-1' });
    const fetch = stubFetch(reply(200, '{"success":true,"data":[{}],"pagination":{"total":9}}'));
    const summary = await loadAuditProbe(() => NOW);
    expect(summary).toEqual({ totalRecords: 9, dateRange: { start: '2026-02-03', end: '2026-03-05' }, uniqueUsers: 1 });
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe(`${DEV_ORIGIN}/api/audit/logs?limit=1`);
    expect(init.method).toBe('GET');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok-1' });
  });

  it.each([
    ['a status outside 2xx, body not read', () => reply(500, 'not json'), null],
    ['success false', () => reply(200, '{"success":false,"data":[{}]}'), null],
    ['an empty list', () => reply(200, '{"success":true,"data":[]}'), null],
  ])('%s gives no summary', async (_, answer, expected) => {
    installFakeBridge({});
    stubFetch(answer);
    expect(await loadAuditProbe(() => NOW)).toBe(expected);
  });

  it.each([
    ['a refused request', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['a body that is not JSON', () => reply(200, '<html>')],
    ['success without data', () => reply(200, '{"success":true}')],
  ])('%s fails the load', async (_, answer) => {
    installFakeBridge({});
    stubFetch(answer);
    await expect(loadAuditProbe(() => NOW)).rejects.toThrow();
  });
});
