// Rules of the data-flow audit: how a reply entry becomes a connection row, the summary
// figures, and the CSV file offered for download.
import { csvText } from '../../ui/csv.js';
import { textOf } from '../../ui/replyShape.js';

export const FETCH_FAILED = 'Failed to fetch network connections';
export const NO_MESSAGE = 'Failed to fetch connections';

/**
 * One reply entry as a connection row; missing, empty or false members take their stand-ins, and
 * so does a member of the wrong kind (a text member that is no text, a pid that is neither a
 * number nor a text). An entry that is no object gives a row of stand-ins.
 */
export function toConnectionRow(entry, nowIso) {
  const e = entry !== null && typeof entry === 'object' ? entry : {};
  const pid = typeof e.pid === 'number' || typeof e.pid === 'string' ? e.pid : 0;
  return {
    address: textOf(e.address) || textOf(e.remoteAddress) || 'Unknown',
    type: textOf(e.type) || (e.localAddress ? 'incoming' : 'outgoing'),
    status: textOf(e.status) || 'unknown',
    pid: pid || 0,
    processName: textOf(e.processName) || textOf(e.name) || 'Unknown',
    timestamp: textOf(e.timestamp) || nowIso,
  };
}

/** The rows of a parsed reply; a reply without a `connections` list is a failure. */
export function readConnections(reply, nowIso) {
  if (!Array.isArray(reply?.connections)) throw new Error(NO_MESSAGE);
  return reply.connections.map((entry) => toConnectionRow(entry, nowIso));
}

/** The failure text the screen shows: the error's own message, else the fixed text. */
export function failureMessage(failure) {
  const message = failure?.message;
  return typeof message === 'string' && message !== '' ? message : NO_MESSAGE;
}

export function summary(rows) {
  return {
    total: rows.length,
    active: rows.filter((row) => row.status === 'connected').length,
    incoming: rows.filter((row) => row.type === 'incoming').length,
    outgoing: rows.filter((row) => row.type === 'outgoing').length,
  };
}

const STATUS_LOOKS = new Map([
  ['connected', { color: 'var(--color-success-bright)', icon: 'check' }],
  ['disconnected', { color: 'var(--color-danger-bright)', icon: 'cross' }],
]);
const OTHER_STATUS = { color: 'var(--color-amber)', icon: 'alert' };

export function statusLook(status) {
  return STATUS_LOOKS.get(status) ?? OTHER_STATUS;
}

export function typeLook(type) {
  return type === 'incoming'
    ? { color: 'var(--color-info)', background: 'var(--color-info-wash)' }
    : { color: 'var(--color-amber-dark)', background: 'var(--color-badge-warning-bg)' };
}

const CSV_HEADER = ['Address', 'Type', 'Status', 'Process', 'PID', 'Timestamp'];

/**
 * The whole file: header and one line per row, joined by line feeds, none after the last line;
 * each value written by the export rule (formula cells neutralised, quoted where needed).
 */
export function connectionsCsv(rows) {
  return csvText([CSV_HEADER, ...rows.map((row) => [row.address, row.type, row.status, row.processName || 'Unknown', row.pid, row.timestamp])]);
}

/** File name with the current date in UTC. */
export function csvFileName(now) {
  return `data-flow-audit-${now.toISOString().slice(0, 10)}.csv`;
}
