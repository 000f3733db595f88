import { sendRequest } from '../../bridge/index.js';
import { FETCH_FAILED, readStatusReply } from './statusRules.js';

/** The services' health, read from /api/status on the page's own origin. */
export async function fetchStatus() {
  const reply = await sendRequest('/api/status');
  if (!reply.ok) throw new Error(FETCH_FAILED);
  return readStatusReply(await reply.json());
}
