// Rules of the data-flow audit: how a reply entry becomes a connection row, the summary
// figures, and the CSV file offered for download.

export const FETCH_FAILED = 'Failed to fetch network connections';
export const NO_MESSAGE = 'Failed to fetch connections';

/** One reply entry as a connection row; missing, empty or false members take their stand-ins. */
export function toConnectionRow(entry, nowIso) {
  const e = entry ?? {};
  return {
    address: e.address || e.remoteAddress || 'Unknown',
    type: e.type || (e.localAddress ? 'incoming' : 'outgoing'),
    status: e.status || 'unknown',
    pid: e.pid || 0,
    processName: e.processName || e.name || 'Unknown',
    timestamp: e.timestamp || nowIso,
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
  ['connected', { color: '#22C55E', icon: 'check' }],
  ['disconnected', { color: '#EF4444', icon: 'cross' }],
]);
const OTHER_STATUS = { color: '#F59E0B', icon: 'alert' };

export function statusLook(status) {
  return STATUS_LOOKS.get(status) ?? OTHER_STATUS;
}

export function typeLook(type) {
  return type === 'incoming' ? { color: '#3B82F6', background: '#EFF6FF' } : { color: '#D97706', background: '#FEF3C7' };
}

/** A CSV value as it stands, quoted (with inner quotes doubled) only when it holds , " CR or LF. */
export function csvValue(value) {
  const text = String(value);
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

const CSV_HEADER = ['Address', 'Type', 'Status', 'Process', 'PID', 'Timestamp'];

/** The whole file: header and one line per row, joined by line feeds, none after the last line. */
export function connectionsCsv(rows) {
  const lines = [CSV_HEADER, ...rows.map((row) => [row.address, row.type, row.status, row.processName || 'Unknown', row.pid, row.timestamp])];
  return lines.map((values) => values.map(csvValue).join(',')).join('\n');
}

/** File name with the current date in UTC. */
export function csvFileName(now) {
  return `data-flow-audit-${now.toISOString().slice(0, 10)}.csv`;
}
