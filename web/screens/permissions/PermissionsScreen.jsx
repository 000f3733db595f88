import { useCallback, useEffect, useRef, useState } from 'react';
import { hasToken } from '../../bridge/api.js';
import { useMounted, useNewestLoad } from '../../ui/hooks.js';
import { failureText } from '../../ui/messages.js';
import { columnHeading, columnsFrom, permissionLabel, roleBody, rowKeys, toggled } from './permissionRules.js';
import { permissionService } from './permissionService.js';

const PAGE = 'p-content-padding text-body';
// The grid: grey header cells over a double line (the role columns centred), thin lines between
// the rows.
const GRID =
  'w-full border-collapse bg-bg-card ' +
  '[&_th]:py-gap-md [&_th]:px-grid-gap-sm [&_th]:bg-bg-entry [&_th]:border-b-2 [&_th]:border-border-light [&_th]:font-semibold [&_th]:text-left ' +
  '[&_th:not(:first-child)]:text-center ' +
  '[&_td]:py-gap-sm [&_td]:px-grid-gap-sm [&_td]:border-b [&_td]:border-border';

export default function PermissionsScreen() {
  const [columns, setColumns] = useState([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState({});
  // The columns as the latest toggle or load left them: each save sends its role's map from here.
  const columnsRef = useRef([]);
  // Cells whose click is being handled, seen at once (state lags one render): a second click on
  // the same cell, as in a double click, is ignored until the first one's save has ended.
  const pending = useRef(new Set());
  // Per role, the end of its queue of saves: they go out one at a time, in the order clicked.
  const queues = useRef(new Map());
  const shown = useMounted();
  const newestLoad = useNewestLoad();

  const show = (next) => {
    columnsRef.current = next;
    setColumns(next);
  };

  const load = useCallback(async () => {
    const live = newestLoad();
    try {
      const reply = await permissionService.getRoles();
      console.log('Data:', reply);
      const next = columnsFrom(reply);
      if (live()) show(next);
    } catch (failure) {
      console.error('Error:', failure);
      if (live()) setError(failureText(failure));
    } finally {
      if (live()) setLoading(false);
    }
  }, [newestLoad]);

  useEffect(() => {
    load();
  }, [load]);

  // Saves the role's map as the grid holds it when the save goes out, so the last save of a
  // role carries every tick before it.
  const save = async (role) => {
    const column = columnsRef.current.find((c) => c.name === role);
    if (!column) return;
    try {
      await permissionService.updateRole(role, roleBody(column));
      console.log(`Saved ${role} permissions`);
    } catch (failure) {
      console.error('Save error:', failure);
      await load();
    }
  };

  const toggle = async (role, key) => {
    const marker = `${role}-${key}`;
    if (pending.current.has(marker)) return;
    pending.current.add(marker);
    try {
      if (!(await hasToken())) return;
      show(toggled(columnsRef.current, role, key));
      setSaving((s) => ({ ...s, [marker]: true }));
      const queued = (queues.current.get(role) ?? Promise.resolve()).then(() => save(role));
      queues.current.set(role, queued);
      await queued;
    } finally {
      pending.current.delete(marker);
      if (shown.current) setSaving((s) => ({ ...s, [marker]: false }));
    }
  };

  if (loading) return <div className={PAGE}>Loading permissions...</div>;
  if (error !== '') return <div className={`${PAGE} text-danger`}>Error: {error}</div>;
  if (columns.length === 0) return <div className={PAGE}>No permissions found</div>;

  return (
    <div className={PAGE}>
      <h1 className="text-text-heading text-card-value font-semibold">Staff Roles &amp; Permissions</h1>
      <p className="mt-gap-2xs mb-grid-gap text-text-grey text-body">Manage roles and control what each role can access</p>
      <button
        type="button"
        className="mb-grid-gap py-gap-sm px-grid-gap border-0 rounded-button bg-accent text-text-on-accent font-medium cursor-pointer"
        onClick={load}
      >
        Refresh Permissions
      </button>
      <div className="overflow-x-auto">
        <table data-testid="permissions-grid" className={GRID}>
          <thead>
            <tr>
              <th>Permissions</th>
              {columns.map((c) => (
                <th key={c.name}>
                  {columnHeading(c.name)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rowKeys(columns).map((key) => (
              <tr key={key} data-permission={key}>
                <td>{permissionLabel(key)}</td>
                {columns.map((c) => {
                  const marker = `${c.name}-${key}`;
                  return (
                    <td key={c.name} className="text-center">
                      <input
                        type="checkbox"
                        className="w-[18px] h-[18px] align-middle accent-accent"
                        aria-label={`${c.name} ${key}`}
                        checked={c.permissions[key] === true}
                        disabled={saving[marker] === true}
                        onChange={() => toggle(c.name, key)}
                      />
                      {saving[marker] ? <span data-testid="permission-saving" className="ml-gap-2xs text-text-grey-light text-[10px]">...</span> : null}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
