// Requests to the organisation's API server and to the development services. Every request
// reads the signed-in user's token anew through `get_auth_token` and keeps no copy of it.
import { invoke } from './invoke.js';
import { DEFAULT_ORIGIN } from './apiOrigins.js';

/* global __QUILD_API_ORIGIN__, __QUILD_DEV_ORIGIN__, __QUILD_LOOPBACK_DEV_ORIGIN__ */
// Written into the bundle at build time (vite.config.js); the dev backend's origin otherwise.
export const API_ORIGIN = typeof __QUILD_API_ORIGIN__ === 'string' ? __QUILD_API_ORIGIN__ : DEFAULT_ORIGIN;
export const DEV_ORIGIN = typeof __QUILD_DEV_ORIGIN__ === 'string' ? __QUILD_DEV_ORIGIN__ : DEFAULT_ORIGIN;
export const LOOPBACK_DEV_ORIGIN =
  typeof __QUILD_LOOPBACK_DEV_ORIGIN__ === 'string' ? __QUILD_LOOPBACK_DEV_ORIGIN__ : DEFAULT_ORIGIN;

/** The stored token, or null: a failed read, an empty text and a missing value all mean none. */
export async function readToken() {
  try {
    const token = await invoke('get_auth_token');
    return typeof token === 'string' && token !== '' ? token : null;
  } catch {
    return null;
  }
}

/** The token checks that gate a button or a toggle: whether a token is stored. */
export async function hasToken() {
  return (await readToken()) !== null;
}

/**
 * Sends one request with the token as bearer (no `Authorization` header without one) and
 * `Content-Type: application/json` whatever the method; `body` (any JSON value) is sent as
 * JSON text when it is not undefined. Answers the fetch Response: the caller judges it. A
 * network failure or a request the content security policy refuses rejects with the web
 * view's own error.
 */
export async function sendRequest(url, { method = 'GET', body } = {}) {
  const token = await readToken();
  const headers = { 'Content-Type': 'application/json' };
  if (token !== null) headers.Authorization = `Bearer ${token}`;
  const init = { method, headers };
  if (body !== undefined) init.body = JSON.stringify(body);
  return fetch(url, init);
}

/**
 * A request path with every value put into it sent as one path segment, percent-encoded:
 * apiPath`/permissions/roles/${role}` with the role "SALES/LEAD" gives
 * /permissions/roles/SALES%2FLEAD. The literal parts are kept as written.
 */
export function apiPath(strings, ...values) {
  return strings.reduce((path, literal, i) => path + encodeURIComponent(String(values[i - 1])) + literal);
}

/**
 * A request to the API server: the origin followed directly by `path` (no prefix, nothing
 * encoded). A status outside 200-299 fails with "API Error: {code} {reason}" without reading
 * the body; otherwise the body is parsed as JSON (an empty or non-JSON body fails with the
 * parser's error).
 */
export async function apiRequest(method, path, body) {
  const reply = await sendRequest(API_ORIGIN + path, { method, body });
  if (reply.status < 200 || reply.status > 299) {
    throw new Error(`API Error: ${reply.status} ${reply.statusText}`);
  }
  return JSON.parse(await reply.text());
}

export const apiClient = {
  get: (path) => apiRequest('GET', path),
  post: (path, body) => apiRequest('POST', path, body),
  put: (path, body) => apiRequest('PUT', path, body),
  delete: (path) => apiRequest('DELETE', path),
};
