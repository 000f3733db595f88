import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from './testBridge.js';
import { API_ORIGIN, apiClient, apiPath, apiRequest, hasToken, sendRequest } from './api.js';
import { checkOrigin, originsFromEnv } from './apiOrigins.js';

function reply(status, statusText, body) {
  return {
    status,
    statusText,
    ok: status >= 200 && status <= 299,
    text: vi.fn(async () => body),
    json: vi.fn(async () => JSON.parse(body)),
  };
}

let fetchMock;
beforeEach(() => {
  fetchMock = vi.fn(async () => reply(200, 'OK', '{"success":true}'));
  globalThis.fetch = fetchMock;
});
afterEach(() => {
  removeFakeBridge();
  delete globalThis.fetch;
});

const lastInit = () => fetchMock.mock.calls.at(-1)[1];

describe('token', () => {
  const cases = [
    ['a stored token', () => 'tok-1', 'Bearer tok-1'],
    ['no token stored (the command fails)', () => { throw 'No token found'; }, undefined],
    ['an empty text', () => '', undefined],
    ['a missing value', () => null, undefined],
  ];
  it.each(cases)('%s', async (_name, answer, header) => {
    installFakeBridge({ get_auth_token: answer });
    await apiClient.get('/users');
    const { headers } = lastInit();
    expect(headers.Authorization).toBe(header);
    expect('Authorization' in headers).toBe(header !== undefined);
    expect(Object.keys(headers).filter((k) => k.toLowerCase() === 'authorization').length).toBe(header ? 1 : 0);
    expect(headers['Content-Type']).toBe('application/json');
    expect(await hasToken()).toBe(header !== undefined);
  });

  it('is read anew for every request', async () => {
    let token = 'first';
    const calls = installFakeBridge({ get_auth_token: () => token });
    await apiClient.get('/a');
    token = 'second';
    await apiClient.post('/b');
    expect(fetchMock.mock.calls.map(([, init]) => init.headers.Authorization)).toEqual(['Bearer first', 'Bearer second']);
    expect(calls).toEqual([
      { cmd: 'get_auth_token', args: {} },
      { cmd: 'get_auth_token', args: {} },
    ]);
  });
});

describe('apiClient', () => {
  beforeEach(() => installFakeBridge({ get_auth_token: () => 't' }));
  const body = { name: 'Ann', phone: null };
  const cases = [
    ['get', ['/users?role=AGENT'], 'GET', undefined],
    ['post', ['/users', body], 'POST', JSON.stringify(body)],
    ['post', ['/calendar/generate'], 'POST', undefined],
    ['put', ['/users/u1', { isActive: false }], 'PUT', '{"isActive":false}'],
    ['delete', ['/users/u1', { ignored: true }], 'DELETE', undefined],
  ];
  it.each(cases)('%s %j', async (method, args, httpMethod, sent) => {
    await expect(apiClient[method](...args)).resolves.toEqual({ success: true });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(API_ORIGIN + args[0]);
    expect(init.method).toBe(httpMethod);
    expect(init.body).toBe(sent);
    expect('body' in init).toBe(sent !== undefined);
    expect(init.headers['Content-Type']).toBe('application/json');
  });

  it('adds no prefix and encodes nothing', async () => {
    await apiClient.get('/audit/logs?page=1&limit=20&search=a%20b c');
    expect(fetchMock.mock.calls[0][0]).toBe(`${API_ORIGIN}/audit/logs?page=1&limit=20&search=a%20b c`);
  });

  it('a JSON value of any kind is sent as JSON text', async () => {
    await apiRequest('POST', '/x', 0);
    expect(lastInit().body).toBe('0');
    await apiRequest('PUT', '/x', null);
    expect(lastInit().body).toBe('null');
  });
});

describe('replies', () => {
  beforeEach(() => installFakeBridge({ get_auth_token: () => 't' }));
  const failures = [
    [404, 'Not Found', '{"success":false}', 'API Error: 404 Not Found'],
    [401, 'Unauthorized', '', 'API Error: 401 Unauthorized'],
    [503, '', 'not json', 'API Error: 503 '],
    [199, 'Odd', '{}', 'API Error: 199 Odd'],
    [300, 'Multiple Choices', '{}', 'API Error: 300 Multiple Choices'],
  ];
  it.each(failures)('status %i %j fails without reading the body', async (status, reason, body, message) => {
    const r = reply(status, reason, body);
    fetchMock.mockResolvedValueOnce(r);
    await expect(apiClient.get('/users')).rejects.toThrow(new Error(message));
    expect(r.text).not.toHaveBeenCalled();
    expect(r.json).not.toHaveBeenCalled();
  });

  const bodies = [
    [200, '{"success":true,"data":[1]}', { success: true, data: [1] }],
    [201, '[]', []],
    [299, '"text"', 'text'],
    [200, 'null', null],
  ];
  it.each(bodies)('status %i with %j parses the body', async (status, body, value) => {
    fetchMock.mockResolvedValueOnce(reply(status, 'OK', body));
    await expect(apiClient.get('/x')).resolves.toEqual(value);
  });

  const unparsable = [
    [204, ''],
    [200, ''],
    [200, '<html>'],
    [200, '{"success":'],
  ];
  it.each(unparsable)('status %i with %j fails with the parser error', async (status, body) => {
    fetchMock.mockResolvedValueOnce(reply(status, '', body));
    await expect(apiClient.delete('/x')).rejects.toThrow(SyntaxError);
  });

  it('a network failure reaches the caller unchanged', async () => {
    const failure = new TypeError('Failed to fetch');
    fetchMock.mockRejectedValueOnce(failure);
    await expect(apiClient.get('/x')).rejects.toBe(failure);
  });
});

describe('sendRequest (direct requests)', () => {
  it('goes to the URL given, with the token and Content-Type, and answers the reply itself', async () => {
    installFakeBridge({ get_auth_token: () => { throw 'No token found'; } });
    const r = reply(500, 'Internal Server Error', '{"error":"x"}');
    fetchMock.mockResolvedValueOnce(r);
    await expect(sendRequest('/api/status')).resolves.toBe(r);
    expect(fetchMock.mock.calls[0]).toEqual(['/api/status', { method: 'GET', headers: { 'Content-Type': 'application/json' } }]);
  });
});

describe('origins', () => {
  const accepted = [
    'http://localhost:3000',
    'http://127.0.0.1:3000',
    'http://127.1.2.3',
    'http://[::1]:3000',
    'http://LOCALHOST:3000',
    'https://api.example.org',
    'https://api.example.org:8443',
    'https://[2001:db8::1]',
  ];
  it.each(accepted)('%s is accepted', (origin) => {
    expect(checkOrigin(origin)).toBe(origin);
  });

  const refused = [
    ['http://api.example.org', 'Insecure API server origin: http://api.example.org (plain http is allowed for loopback hosts only)'],
    ['http://localhost.example.org', 'Insecure API server origin'],
    ['http://127.0.0.1.example.org', 'Insecure API server origin'],
    ['http://10.0.0.1:3000', 'Insecure API server origin'],
    ['https://api.example.org/', 'Invalid API server origin: https://api.example.org/ (expected scheme and host'],
    ['https://api.example.org/v1', 'Invalid API server origin'],
    ['https://api.example.org?x=1', 'Invalid API server origin'],
    ['https://user@api.example.org', 'Invalid API server origin'],
    ['https://api.example.org:99999', 'Invalid API server origin'],
    ['ftp://api.example.org', 'Invalid API server origin'],
    ['api.example.org', 'Invalid API server origin'],
    ['', 'Invalid API server origin'],
  ];
  it.each(refused)('%j is refused', (origin, message) => {
    expect(() => checkOrigin(origin)).toThrow(message);
  });

  it('a build without settings uses the dev backend origin everywhere', () => {
    expect(originsFromEnv({})).toEqual({
      api: 'http://localhost:3000',
      dev: 'http://localhost:3000',
      loopbackDev: 'http://localhost:3000',
    });
    expect(API_ORIGIN).toBe('http://localhost:3000');
  });

  it("an organisation's build sets its https origin; plain http elsewhere stops it", () => {
    expect(originsFromEnv({ QUILD_API_ORIGIN: 'https://api.agency.example' }).api).toBe('https://api.agency.example');
    expect(() => originsFromEnv({ QUILD_API_ORIGIN: 'http://api.agency.example' })).toThrow('Insecure API server origin');
    expect(originsFromEnv({ QUILD_DEV_ORIGIN: 'http://dev.agency.example:8080' }).dev).toBe('http://dev.agency.example:8080');
  });
});

describe('apiPath', () => {
  it.each([
    ['a plain id', (v) => apiPath`/users/${v}`, 'u-1', '/users/u-1'],
    ['a slash stays inside its segment', (v) => apiPath`/permissions/roles/${v}`, 'SALES/LEAD', '/permissions/roles/SALES%2FLEAD'],
    ['query and fragment marks', (v) => apiPath`/users/${v}`, 'a?b#c&d', '/users/a%3Fb%23c%26d'],
    ['dots and a percent sign', (v) => apiPath`/calendar/events/${v}`, '../50%', '/calendar/events/..%2F50%25'],
    ['blanks and letters outside ASCII', (v) => apiPath`/users/${v}`, 'Zoë Å', '/users/Zo%C3%AB%20%C3%85'],
    ['a number', (v) => apiPath`/users/${v}`, 42, '/users/42'],
    ['text after the value is kept', (v) => apiPath`/users/${v}/permissions`, 'x/y', '/users/x%2Fy/permissions'],
  ])('%s', (_name, build, value, expected) => {
    expect(build(value)).toBe(expected);
  });
});
