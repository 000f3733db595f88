import { useCallback, useEffect, useRef, useState } from 'react';
import { hasToken } from '../../bridge/api.js';
import { useMounted } from '../../ui/hooks.js';
import { failureText } from '../../ui/messages.js';
import { columnHeading, columnsFrom, permissionLabel, roleBody, rowKeys, toggled } from './permissionRules.js';
import { permissionService } from './permissionService.js';
import './permissions.css';

export default function PermissionsScreen() {
  const [columns, setColumns] = useState([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState({});
  // The columns as the latest toggle left them, so two quick toggles each save on top of the other.
  const columnsRef = useRef([]);
  const shown = useMounted();

  const show = (next) => {
    columnsRef.current = next;
    setColumns(next);
  };

  const load = useCallback(async () => {
    try {
      const reply = await permissionService.getRoles();
      console.log('Data:', reply);
      const next = columnsFrom(reply);
      if (shown.current) show(next);
    } catch (failure) {
      console.error('Error:', failure);
      if (shown.current) setError(failureText(failure));
    } finally {
      if (shown.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    load();
  }, [load]);

  const toggle = async (role, key) => {
    const marker = `${role}-${key}`;
    if (saving[marker]) return;
    if (!(await hasToken())) return;
    const next = toggled(columnsRef.current, role, key);
    show(next);
    setSaving((s) => ({ ...s, [marker]: true }));
    try {
      const column = next.find((c) => c.name === role);
      await permissionService.updateRole(role, roleBody(column));
      console.log(`Saved ${role} permissions`);
    } catch (failure) {
      console.error('Save error:', failure);
      await load();
    } finally {
      if (shown.current) setSaving((s) => ({ ...s, [marker]: false }));
    }
  };

  if (loading) return <div className="permissions-page">Loading permissions...</div>;
  if (error !== '') return <div className="permissions-page permissions-error">Error: {error}</div>;
  if (columns.length === 0) return <div className="permissions-page">No permissions found</div>;

  return (
    <div className="permissions-page">
      <h1 className="permissions-title">Staff Roles &amp; Permissions</h1>
      <p className="permissions-subtitle">Manage roles and control what each role can access</p>
      <button type="button" className="permissions-refresh" onClick={load}>
        Refresh Permissions
      </button>
      <div className="permissions-scroll">
        <table className="permissions-grid">
          <thead>
            <tr>
              <th>Permissions</th>
              {columns.map((c) => (
                <th key={c.name} className="permissions-grid__role">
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
                    <td key={c.name} className="permissions-grid__cell">
                      <input
                        type="checkbox"
                        className="permissions-grid__box"
                        aria-label={`${c.name} ${key}`}
                        checked={c.permissions[key] === true}
                        disabled={saving[marker] === true}
                        onChange={() => toggle(c.name, key)}
                      />
                      {saving[marker] ? <span className="permissions-grid__saving">...</span> : null}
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
