// The permissions screen's rules, without React.

export const PERMISSION_LABELS = {
  VIEW_DEBTORS: 'View Debtors',
  CREATE_DEBTOR: 'Create Debtor',
  UPDATE_DEBTOR: 'Update Debtor',
  DELETE_DEBTOR: 'Delete Debtor',
  VIEW_AGENTS: 'View Agents',
  CREATE_AGENT: 'Create Agent',
  UPDATE_AGENT: 'Update Agent',
  DELETE_AGENT: 'Delete Agent',
  VIEW_AUDIT: 'View Audit Logs',
  EXPORT_AUDIT: 'Export Audit Logs',
  VIEW_COMPLIANCE: 'View Compliance',
  VIEW_DATA_FLOW: 'View Data Flow',
  MANAGE_CONNECTORS: 'Manage Connectors',
  VIEW_CONNECTORS: 'View Connectors',
  MANAGE_SETTINGS: 'Manage Settings',
  VIEW_SETTINGS: 'View Settings',
  MANAGE_CALENDAR: 'Manage Calendar',
  VIEW_CALENDAR: 'View Calendar',
};

export function permissionLabel(key) {
  return Object.hasOwn(PERMISSION_LABELS, key) ? PERMISSION_LABELS[key] : key;
}

/** The grid's columns from the roles reply; throws on a reply of the wrong shape. */
export function columnsFrom(reply) {
  if (!Array.isArray(reply?.data)) throw new Error('The roles reply has no list of roles');
  return reply.data.map((record) => {
    if (!Array.isArray(record?.permissions)) throw new Error(`Role ${record?.role} has no list of permissions`);
    const map = {};
    for (const key of record.permissions) map[key] = true;
    return { name: record.role, permissions: map };
  });
}

/** Row keys: the keys of the first column's map, in ascending order of character codes. */
export function rowKeys(columns) {
  if (columns.length === 0) return [];
  return Object.keys(columns[0].permissions).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/** A role name as its column heading: the first underscore becomes a space. */
export function columnHeading(name) {
  return String(name).replace('_', ' ');
}

/** The columns with one cell flipped. */
export function toggled(columns, role, key) {
  return columns.map((c) => (c.name === role ? { ...c, permissions: { ...c.permissions, [key]: !c.permissions[key] } } : c));
}

/** What saving a column sends: its name and the keys that are set, in the map's order. */
export function roleBody(column) {
  return { role: column.name, permissions: Object.keys(column.permissions).filter((k) => column.permissions[k]) };
}
