import { DEV_ORIGIN, sendRequest } from '../bridge/index.js';

// The support service's three calls. Each reply is read as JSON first; a status outside
// 200-299 then fails with the reply's `error` text, else the call's own text.
async function send(method, path, body, fixed, onReply) {
  const reply = await sendRequest(DEV_ORIGIN + path, { method, body });
  const data = await reply.json();
  onReply?.(data);
  if (!reply.ok) throw new Error(data?.error || fixed);
  return data;
}

export function createTicket(body) {
  console.log('Request body:', body);
  return send('POST', '/api/support/tickets', body, 'Failed to create support request', (data) => console.log('Response data:', data));
}

export function myTickets() {
  return send('GET', '/api/support/tickets/my', undefined, 'Failed to load your requests');
}

/** One ticket; the id from the route is sent as one path segment. */
export function ticket(id) {
  return send('GET', `/api/support/tickets/${encodeURIComponent(id)}`, undefined, 'Failed to load ticket');
}
