import { describe, expect, it } from 'vitest';
import { columnHeading, columnsFrom, permissionLabel, roleBody, rowKeys, toggled } from './permissionRules.js';

describe('grid', () => {
  const reply = {
    data: [
      { role: 'AGENT', permissions: ['VIEW_DEBTORS', 'VIEW_AGENTS'] },
      { role: 'SALES_TEAM_LEAD', permissions: ['VIEW_REPORTS', 'VIEW_DEBTORS', 'CREATE_DEBTOR'] },
    ],
  };
  const columns = columnsFrom(reply);

  it('rows are the first role keys in character-code order', () => {
    expect(rowKeys(columns)).toEqual(['VIEW_AGENTS', 'VIEW_DEBTORS']);
    expect(rowKeys(columnsFrom({ data: [{ role: 'X', permissions: ['b', 'B', 'a', '_'] }] }))).toEqual(['B', '_', 'a', 'b']);
    expect(rowKeys([])).toEqual([]);
  });

  it.each([
    ['SALES_TEAM_LEAD', 'SALES TEAM_LEAD'],
    ['ADMIN', 'ADMIN'],
    ['_X', ' X'],
  ])('role %s heads its column %j', (name, heading) => {
    expect(columnHeading(name)).toBe(heading);
  });

  it.each([
    ['VIEW_AUDIT', 'View Audit Logs'],
    ['EXPORT_AUDIT', 'Export Audit Logs'],
    ['VIEW_DATA_FLOW', 'View Data Flow'],
    ['VIEW_REPORTS', 'VIEW_REPORTS'],
    ['toString', 'toString'],
  ])('key %s is labelled %j', (key, label) => {
    expect(permissionLabel(key)).toBe(label);
  });

  it.each([
    [{}, 'The roles reply has no list of roles'],
    [{ data: 'x' }, 'The roles reply has no list of roles'],
    [null, 'The roles reply has no list of roles'],
    [{ data: [{ role: 'A' }] }, 'Role A has no list of permissions'],
  ])('a reply of the wrong shape %j fails', (bad, message) => {
    expect(() => columnsFrom(bad)).toThrow(message);
  });

  it('a toggle flips one cell of one column; a cleared tick keeps its row', () => {
    const off = toggled(columns, 'AGENT', 'VIEW_AGENTS');
    expect(off[0].permissions).toEqual({ VIEW_DEBTORS: true, VIEW_AGENTS: false });
    expect(off[1]).toBe(columns[1]);
    expect(rowKeys(off)).toEqual(['VIEW_AGENTS', 'VIEW_DEBTORS']);
    expect(roleBody(off[0])).toEqual({ role: 'AGENT', permissions: ['VIEW_DEBTORS'] });
    const on = toggled(columns, 'SALES_TEAM_LEAD', 'VIEW_AUDIT');
    expect(roleBody(on[1])).toEqual({ role: 'SALES_TEAM_LEAD', permissions: ['VIEW_REPORTS', 'VIEW_DEBTORS', 'CREATE_DEBTOR', 'VIEW_AUDIT'] });
  });
});
