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

// A side-bar row: lit (accent on its tint) while it is the open page or under the pointer.
const ENTRY = 'flex items-center gap-3 w-full px-3 rounded-nav-item [transition:all_0.15s_ease] text-left';
const UNLIT = 'bg-transparent text-text-sidebar font-regular hover:bg-accent-tint hover:text-accent hover:font-medium';
const LIT = 'bg-accent-tint text-accent font-medium';

function SidebarEntry({ entry, active }) {
  const Icon = ICONS[entry.icon];
  return (
    <Link
      to={entry.path}
      replace={false}
      aria-current={active ? 'page' : undefined}
      className={`${ENTRY} h-nav-item-height py-2 text-nav ${active ? LIT : UNLIT}`}
    >
      <Icon size={16} strokeWidth={2} aria-hidden="true" />
      <span>{entry.label}</span>
    </Link>
  );
}

function LogoutButton({ onLogout }) {
  return (
    <button
      type="button"
      onClick={() => onLogout()}
      className={`${ENTRY} ${UNLIT} min-h-nav-item-height pt-3 pb-2 mt-1 text-body-sm border-t border-border-sidebar`}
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
    <div title={row.label} data-testid="sync-indicator" className="flex items-center gap-gap-xs">
      <span className="w-2 h-2 rounded-full inline-block" style={{ background: row.dot }} />
      <span className="text-body-sm" style={{ color: row.color }}>
        {row.label}
      </span>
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
      <span className="text-body text-text-muted">{name}</span>
      <div
        aria-hidden="true"
        className="w-8 h-8 rounded-full bg-accent text-text-on-accent text-body font-semibold flex items-center justify-center"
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
    <div className="flex min-h-screen">
      <aside className="w-sidebar-width min-w-sidebar-width bg-bg-sidebar border-r border-border-sidebar flex flex-col h-screen sticky top-0">
        <div className="h-header-height min-h-header-height border-b-2 border-border-sidebar flex items-center justify-center text-logo font-bold text-logo-red">
          QUILD
        </div>
        <nav className="flex flex-col gap-hairline px-3 py-2 overflow-y-auto flex-1">
          {SIDEBAR_ENTRIES.map((entry) => (
            <SidebarEntry key={entry.label} entry={entry} active={isActiveEntry(entry.path, pathname)} />
          ))}
          <div className="mt-auto">
            <LogoutButton onLogout={onLogout} />
          </div>
        </nav>
      </aside>
      <div className="flex-1 flex flex-col min-w-0 h-screen">
        <header className="bg-bg-card h-header-height min-h-header-height px-6 py-4 border-b border-border flex items-center justify-between">
          <h1 className="text-header-title font-semibold">{pageTitle(pathname)}</h1>
          <div className="flex items-center gap-3">
            <SyncIndicator />
            <UserBadge />
          </div>
        </header>
        <main className="flex-1 p-content-padding bg-bg-main overflow-auto">
          <Outlet />
        </main>
      </div>
    </div>
  );
}
