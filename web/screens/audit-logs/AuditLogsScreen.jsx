import { useEffect, useRef, useState } from 'react';
import { Activity, ChevronLeft, ChevronRight, Download, Eye, RefreshCw, Search } from 'lucide-react';
import { LOOPBACK_DEV_ORIGIN, hasToken } from '../../bridge/index.js';
import { useNewestLoad } from '../../ui/hooks.js';
import { getAuditLogs } from './auditService.js';
import {
  LOOK,
  PAGE_SIZE,
  actionColours,
  detailsText,
  entryTexts,
  exportAddress,
  footerRange,
  loadFailureText,
  nextPage,
  previousPage,
  readLogReply,
} from './auditRules.js';

const COLUMNS = ['Action', 'User', 'Resource', 'IP Address', 'Time', 'View'];

const button = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 8,
  padding: '10px 16px',
  borderRadius: 8,
  fontSize: 14,
  fontWeight: 500,
  cursor: 'pointer',
};
const cell = { padding: '12px 16px', fontSize: 14, color: LOOK.textNormal, verticalAlign: 'top' };
const small = { fontSize: 12, color: LOOK.textMuted, marginTop: 2 };
const fieldLabel = { fontSize: 12, fontWeight: 600, color: LOOK.textMuted, textTransform: 'uppercase', letterSpacing: 0.5, marginBottom: 4 };

function ActionBadge({ code }) {
  const { color, background } = actionColours(code);
  return (
    <span style={{ display: 'inline-block', padding: '4px 10px', borderRadius: 12, fontSize: 12, fontWeight: 600, color, background }}>
      {code}
    </span>
  );
}

function LoadingView() {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', minHeight: 400, gap: 16 }}>
      <div
        className="animate-spin"
        role="status"
        aria-label="Loading"
        style={{ width: 40, height: 40, borderRadius: '50%', border: `4px solid ${LOOK.ringTrack}`, borderTopColor: LOOK.accent }}
      />
      <p style={{ color: LOOK.textMuted, fontSize: 14 }}>Loading audit logs...</p>
    </div>
  );
}

function DetailView({ entry, onClose }) {
  const texts = entryTexts(entry);
  const details = detailsText(entry.details);
  return (
    <div
      onClick={onClose}
      style={{ position: 'fixed', inset: 0, background: LOOK.overlay, display: 'flex', alignItems: 'center', justifyContent: 'center', zIndex: 50 }}
    >
      <div
        role="dialog"
        aria-modal="true"
        onClick={(e) => e.stopPropagation()}
        style={{ background: LOOK.card, borderRadius: 12, padding: 24, width: '90%', maxWidth: 600, maxHeight: '80vh', overflowY: 'auto' }}
      >
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 20 }}>
          <h2 style={{ fontSize: 20, fontWeight: 600, color: LOOK.textStrong, margin: 0 }}>Audit Log Details</h2>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            style={{ background: 'none', border: 'none', fontSize: 20, cursor: 'pointer', color: LOOK.textMuted }}
          >
            ✕
          </button>
        </div>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 16 }}>
          <div>
            <div style={fieldLabel}>Action</div>
            <ActionBadge code={texts.action} />
          </div>
          <div>
            <div style={fieldLabel}>User</div>
            <div>{texts.user}</div>
            <div style={small}>{texts.email}</div>
          </div>
          <div>
            <div style={fieldLabel}>Resource</div>
            <div>{texts.resource}</div>
            <div style={small}>{texts.resourceId}</div>
          </div>
          <div>
            <div style={fieldLabel}>IP Address</div>
            <div>{texts.ip}</div>
          </div>
          <div>
            <div style={fieldLabel}>Time</div>
            <div>{texts.time}</div>
          </div>
          {details !== null && (
            <div>
              <div style={fieldLabel}>Details</div>
              <pre
                style={{ background: LOOK.detailsBg, padding: 12, borderRadius: 8, fontSize: 12, overflowX: 'auto', margin: 0, whiteSpace: 'pre' }}
              >
                {details}
              </pre>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

function PageButton({ disabled, onClick, label, children }) {
  return (
    <button
      type="button"
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      style={{
        ...button,
        padding: 8,
        background: LOOK.card,
        border: `1px solid ${LOOK.border}`,
        opacity: disabled ? 0.5 : 1,
        cursor: disabled ? 'not-allowed' : 'pointer',
      }}
    >
      {children}
    </button>
  );
}

export default function AuditLogsScreen() {
  const [entries, setEntries] = useState([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [search, setSearch] = useState('');
  const [total, setTotal] = useState(0);
  const [pages, setPages] = useState(0);
  const [shown, setShown] = useState(null);
  // Whether a sign-in token is stored, learnt with each load: the export opens its window within
  // the click itself, since the window only opens while the user's gesture is being handled.
  const [tokenStored, setTokenStored] = useState(false);
  // Each change of this object starts one load: the page to load, and a counter so that
  // Refresh and Search load again without a change of page.
  const [request, setRequest] = useState({ page: 1, round: 0 });
  const searchRef = useRef(search);
  searchRef.current = search;
  const page = request.page;

  const newestLoad = useNewestLoad();

  useEffect(() => {
    const live = newestLoad();
    setLoading(true);
    setError('');
    const stored = hasToken();
    getAuditLogs(request.page, PAGE_SIZE, searchRef.current)
      .then((reply) => {
        if (!live()) return;
        const read = readLogReply(reply);
        setEntries(read.entries);
        setTotal(read.total);
        setPages(read.pages);
      })
      .catch((failure) => {
        console.error('Error fetching audit logs:', failure);
        if (!live()) return;
        setError(loadFailureText(failure));
        setEntries([]);
        setTotal(0);
        setPages(0);
      })
      .finally(() =>
        stored.then((known) => {
          if (!live()) return;
          setTokenStored(known);
          setLoading(false);
        }),
      );
  }, [request, newestLoad]);

  const reload = (nextPageNumber) => setRequest((r) => ({ page: nextPageNumber, round: r.round + 1 }));
  const goTo = (nextPageNumber) => {
    if (nextPageNumber !== page) setRequest((r) => ({ ...r, page: nextPageNumber }));
  };

  const exportCsv = () => {
    if (tokenStored) window.open(exportAddress(LOOPBACK_DEV_ORIGIN, search), '_blank');
  };

  if (loading) return <LoadingView />;

  const { first, last } = footerRange(page, total);
  return (
    <div style={{ maxWidth: 1400, margin: '0 auto', padding: 24 }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'flex-start', marginBottom: 24, gap: 16 }}>
        <div>
          <h1 style={{ fontSize: 28, fontWeight: 600, color: LOOK.textStrong, margin: 0 }}>Audit Logs</h1>
          <p style={{ fontSize: 14, color: LOOK.textMuted, marginTop: 4 }}>View all activity across the platform</p>
        </div>
        <div style={{ display: 'flex', gap: 12 }}>
          <button
            type="button"
            onClick={() => reload(page)}
            style={{ ...button, background: LOOK.card, color: LOOK.textNormal, border: `1px solid ${LOOK.border}` }}
          >
            <RefreshCw size={16} />
            Refresh
          </button>
          <button type="button" onClick={exportCsv} style={{ ...button, background: LOOK.accent, color: LOOK.onAccent, border: 'none' }}>
            <Download size={16} />
            Export CSV
          </button>
        </div>
      </div>

      <form
        onSubmit={(e) => {
          e.preventDefault();
          reload(1);
        }}
        style={{ display: 'flex', gap: 12, marginBottom: 16 }}
      >
        <div style={{ position: 'relative', flex: 1 }}>
          <Search size={18} style={{ position: 'absolute', left: 12, top: '50%', transform: 'translateY(-50%)', color: LOOK.textDim }} />
          <input
            type="text"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder="Search by user or resource..."
            style={{ width: '100%', padding: '10px 12px 10px 40px', border: `1px solid ${LOOK.border}`, borderRadius: 8, fontSize: 14 }}
          />
        </div>
        <button type="submit" style={{ ...button, background: LOOK.searchButton, color: LOOK.textNormal, border: `1px solid ${LOOK.border}` }}>
          Search
        </button>
      </form>

      {error !== '' && (
        <div
          role="alert"
          style={{
            color: LOOK.errorText,
            background: LOOK.errorBg,
            border: `1px solid ${LOOK.errorBorder}`,
            borderRadius: 8,
            padding: '12px 16px',
            marginBottom: 16,
            fontSize: 14,
          }}
        >
          {error}
        </div>
      )}

      <div style={{ display: 'flex', gap: 24, fontSize: 14, color: LOOK.textMuted, marginBottom: 12 }} data-testid="audit-totals">
        <span>
          Total: <strong style={{ color: LOOK.textStrong }}>{total}</strong> logs
        </span>
        {total > 0 && (
          <span>
            Page <strong style={{ color: LOOK.textStrong }}>{page}</strong> of <strong style={{ color: LOOK.textStrong }}>{pages}</strong>
          </span>
        )}
      </div>

      <div style={{ background: LOOK.card, border: `1px solid ${LOOK.border}`, borderRadius: 12, overflowX: 'auto' }}>
        <table style={{ width: '100%', borderCollapse: 'collapse' }}>
          <thead>
            <tr style={{ background: LOOK.headerBg }}>
              {COLUMNS.map((name) => (
                <th
                  key={name}
                  style={{
                    padding: '12px 16px',
                    textAlign: name === 'View' ? 'center' : 'left',
                    fontSize: 12,
                    fontWeight: 600,
                    color: LOOK.textMuted,
                    textTransform: 'uppercase',
                    letterSpacing: 0.5,
                    borderBottom: `1px solid ${LOOK.border}`,
                  }}
                >
                  {name}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {entries.length === 0 ? (
              <tr>
                <td colSpan={COLUMNS.length} style={{ padding: 48, textAlign: 'center', color: LOOK.textMuted }}>
                  <Activity size={40} style={{ margin: '0 auto 12px', color: LOOK.textDim }} />
                  <div style={{ fontSize: 16, fontWeight: 500, color: LOOK.textNormal }}>No audit logs found</div>
                  <div style={{ fontSize: 14, marginTop: 4 }}>Try adjusting your search or filters</div>
                </td>
              </tr>
            ) : (
              entries.map((entry, index) => {
                const texts = entryTexts(entry);
                return (
                  <tr key={entry.id ?? index} style={{ borderBottom: `1px solid ${LOOK.border}` }}>
                    <td style={cell}>
                      <ActionBadge code={texts.action} />
                    </td>
                    <td style={cell}>
                      <div style={{ fontWeight: 500, color: LOOK.textStrong }}>{texts.user}</div>
                      <div style={small}>{texts.email}</div>
                    </td>
                    <td style={cell}>
                      <div>{texts.resource}</div>
                      <div style={small}>{texts.resourceId}</div>
                    </td>
                    <td style={cell}>{texts.ip}</td>
                    <td style={{ ...cell, whiteSpace: 'nowrap' }}>{texts.time}</td>
                    <td style={{ ...cell, textAlign: 'center' }}>
                      <button
                        type="button"
                        aria-label="View details"
                        onClick={() => setShown(entry)}
                        style={{ background: 'none', border: 'none', cursor: 'pointer', color: LOOK.accent, padding: 4 }}
                      >
                        <Eye size={18} />
                      </button>
                    </td>
                  </tr>
                );
              })
            )}
          </tbody>
        </table>
      </div>

      {total > 0 && (
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginTop: 16, fontSize: 14, color: LOOK.textMuted }}>
          <span data-testid="audit-showing">
            Showing {first} to {last} of {total} results
          </span>
          <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
            <PageButton label="Previous page" disabled={page === 1} onClick={() => goTo(previousPage(page))}>
              <ChevronLeft size={16} />
            </PageButton>
            <span>
              Page {page} of {pages}
            </span>
            <PageButton label="Next page" disabled={page === pages} onClick={() => goTo(nextPage(page, pages))}>
              <ChevronRight size={16} />
            </PageButton>
          </div>
        </div>
      )}

      {shown && <DetailView entry={shown} onClose={() => setShown(null)} />}
    </div>
  );
}
