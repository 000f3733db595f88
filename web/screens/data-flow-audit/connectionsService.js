import { API_ORIGIN, sendRequest } from '../../bridge/index.js';
import { FETCH_FAILED, readConnections } from './dataFlowRules.js';

/** The network connections the API server reports; fails on a non-2xx reply before reading it. */
export async function fetchConnections() {
  const reply = await sendRequest(`${API_ORIGIN}/audit/network-connections`);
  if (!reply.ok) throw new Error(FETCH_FAILED);
  return readConnections(await reply.json(), new Date().toISOString());
}
