import { useEffect, useState } from 'react';
import { Link, Outlet, useLocation } from 'react-router';
import {
  Activity,
  Calendar,
  ChartColumn,
  CreditCard,
  FileText,
  LayoutDashboard,
  LifeBuoy,
  List,
  LogOut,
  Plug,
  Settings,
  Shield,
  Upload,
  Users,
} from 'lucide-react';
import { auth, localData } from '../bridge/index.js';
import {
  SIDEBAR_ENTRIES,
  SYNC_INITIAL,
  initials,
  isActiveEntry,
  pageTitle,
  readDisplayName,
  syncDisplay,
} from './frameModel.js';

const ICONS = {
  Activity,
  Calendar,
  ChartColumn,
  CreditCard,
  FileText,
  LayoutDashboard,
  LifeBuoy,
  List,
  Plug,
  Settings,
  Shield,
  Upload,
  Users,
};

const SYNC_POLL_MS = 2000;

const ACCENT = 'var(--color-accent)';
const ACTIVE_BG = 'var(--color-accent-tint)';
const SIDEBAR_TEXT = 'var(--color-text-sidebar)';
const SIDEBAR_LINE = 'var(--color-border-sidebar)';

const entryBase = {
  display: 'flex',
  alignItems: 'center',
  gap: 12,
  width: '100%',
  height: 36,
  padding: '8px 12px',
  borderRadius: 6,
  fontSize: 16,
  transition: 'all 0.15s ease',
  textAlign: 'left',
};

function SidebarEntry({ entry, active }) {
  const [hover, setHover] = useState(false);
  const lit = active || hover;
  const Icon = ICONS[entry.icon];
  return (
    <Link
      to={entry.path}
      replace={false}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      aria-current={active ? 'page' : undefined}
      style={{
        ...entryBase,
        background: lit ? ACTIVE_BG : 'transparent',
        color: lit ? ACCENT : SIDEBAR_TEXT,
        fontWeight: lit ? 500 : 400,
      }}
    >
      <Icon size={16} strokeWidth={2} aria-hidden="true" />
      <span>{entry.label}</span>
    </Link>
  );
}

function LogoutButton({ onLogout }) {
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      onClick={() => onLogout()}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        ...entryBase,
        height: 'auto',
        minHeight: 36,
        fontSize: 13,
        marginTop: 4,
        paddingTop: 12,
        borderTop: `1px solid ${SIDEBAR_LINE}`,
        background: hover ? ACTIVE_BG : 'transparent',
        color: hover ? ACCENT : SIDEBAR_TEXT,
        fontWeight: hover ? 500 : 400,
      }}
    >
      <LogOut size={16} strokeWidth={2} aria-hidden="true" />
      <span>Logout</span>
    </button>
  );
}

function SyncIndicator() {
  const [row, setRow] = useState(SYNC_INITIAL);
  useEffect(() => {
    let live = true;
    const ask = () => {
      localData.syncEngineStatus().then(
        (status) => live && setRow(syncDisplay(status)),
        () => live && setRow(syncDisplay(undefined)),
      );
    };
    ask();
    const timer = setInterval(ask, SYNC_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  return (
    <div title={row.label} data-testid="sync-indicator" style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
      <span style={{ width: 8, height: 8, borderRadius: '50%', background: row.dot, display: 'inline-block' }} />
      <span style={{ fontSize: 13, color: row.color }}>{row.label}</span>
    </div>
  );
}

function UserBadge() {
  const [name, setName] = useState('');
  useEffect(() => {
    let live = true;
    readDisplayName(auth).then((shown) => live && setName(shown));
    return () => {
      live = false;
    };
  }, []);
  return (
    <>
      <span style={{ fontSize: 14, color: 'var(--color-text-muted)' }}>{name}</span>
      <div
        aria-hidden="true"
        style={{
          width: 32,
          height: 32,
          borderRadius: '50%',
          background: ACCENT,
          color: 'var(--color-text-on-accent)',
          fontSize: 14,
          fontWeight: 600,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        {initials(name)}
      </div>
    </>
  );
}

/** Side bar, header and main area around every framed page; the page comes as the outlet. */
export default function Frame({ onLogout }) {
  const { pathname } = useLocation();
  return (
    <div style={{ display: 'flex', minHeight: '100vh' }}>
      <aside
        style={{
          width: 240,
          minWidth: 240,
          background: 'var(--color-bg-sidebar)',
          borderRight: `1px solid ${SIDEBAR_LINE}`,
          display: 'flex',
          flexDirection: 'column',
          height: '100vh',
          position: 'sticky',
          top: 0,
        }}
      >
        <div
          style={{
            height: 73,
            minHeight: 73,
            borderBottom: `2px solid ${SIDEBAR_LINE}`,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            fontSize: 26,
            fontWeight: 700,
            color: 'var(--color-logo-red)',
          }}
        >
          QUILD
        </div>
        <nav
          style={{
            display: 'flex',
            flexDirection: 'column',
            gap: 2,
            padding: '8px 12px',
            overflowY: 'auto',
            flex: 1,
          }}
        >
          {SIDEBAR_ENTRIES.map((entry) => (
            <SidebarEntry key={entry.label} entry={entry} active={isActiveEntry(entry.path, pathname)} />
          ))}
          <div style={{ marginTop: 'auto' }}>
            <LogoutButton onLogout={onLogout} />
          </div>
        </nav>
      </aside>
      <div style={{ flex: 1, display: 'flex', flexDirection: 'column', minWidth: 0, height: '100vh' }}>
        <header
          style={{
            background: 'var(--color-bg-card)',
            height: 73,
            minHeight: 73,
            padding: '16px 24px',
            borderBottom: '1px solid var(--color-border)',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'space-between',
          }}
        >
          <h1 style={{ fontSize: 20, fontWeight: 600 }}>{pageTitle(pathname)}</h1>
          <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
            <SyncIndicator />
            <UserBadge />
          </div>
        </header>
        <main style={{ flex: 1, padding: 24, background: 'var(--color-bg-main)', overflow: 'auto' }}>
          <Outlet />
        </main>
      </div>
    </div>
  );
}
