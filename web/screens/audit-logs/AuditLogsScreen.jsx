import { useEffect, useRef, useState } from 'react';
import { Activity, ChevronLeft, ChevronRight, Download, Eye, RefreshCw, Search } from 'lucide-react';
import { LOOPBACK_DEV_ORIGIN, hasToken } from '../../bridge/index.js';
import { useNewestLoad } from '../../ui/hooks.js';
import { Badge, Card, EmptyState, FailureBanner, Modal, PageHead, Spinner, Table } from '../../ui/primitives.jsx';
import { getAuditLogs } from './auditService.js';
import {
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

const BUTTON = 'inline-flex items-center gap-2 rounded-button text-body font-medium cursor-pointer';
const CELL = 'align-top';
const SMALL = 'text-label-sm text-text-muted mt-0.5';
const FIELD_LABEL = 'text-label-sm font-semibold text-text-muted uppercase tracking-[0.5px] mb-1';

function ActionBadge({ code }) {
  const { color, background } = actionColours(code);
  return (
    <Badge size="lg" color={color} background={background}>
      {code}
    </Badge>
  );
}

function LoadingView() {
  return (
    <div className="flex flex-col items-center justify-center min-h-[400px] gap-4">
      <Spinner />
      <p className="text-text-muted text-body">Loading audit logs...</p>
    </div>
  );
}

function DetailView({ entry, onClose }) {
  const texts = entryTexts(entry);
  const details = detailsText(entry.details);
  return (
    <Modal open onClose={onClose} title="Audit Log Details" size="lg" dim="half">
      <div className="flex flex-col gap-4 text-[16px] text-text-strong">
        <div>
          <div className={FIELD_LABEL}>Action</div>
          <ActionBadge code={texts.action} />
        </div>
        <div>
          <div className={FIELD_LABEL}>User</div>
          <div>{texts.user}</div>
          <div className={SMALL}>{texts.email}</div>
        </div>
        <div>
          <div className={FIELD_LABEL}>Resource</div>
          <div>{texts.resource}</div>
          <div className={SMALL}>{texts.resourceId}</div>
        </div>
        <div>
          <div className={FIELD_LABEL}>IP Address</div>
          <div>{texts.ip}</div>
        </div>
        <div>
          <div className={FIELD_LABEL}>Time</div>
          <div>{texts.time}</div>
        </div>
        {details !== null && (
          <div>
            <div className={FIELD_LABEL}>Details</div>
            <pre className="bg-bg-subtle p-3 rounded-lg text-label-sm overflow-x-auto whitespace-pre">{details}</pre>
          </div>
        )}
      </div>
    </Modal>
  );
}

function PageButton({ disabled, onClick, label, children }) {
  return (
    <button
      type="button"
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      className={`${BUTTON} p-2 bg-bg-card border border-border disabled:opacity-50 disabled:cursor-not-allowed`}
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
    <div className="max-w-[1400px] mx-auto p-6">
      <div className="flex justify-between items-start mb-6 gap-4">
        <PageHead title="Audit Logs" subtitle="View all activity across the platform" tight subtitleClassName="text-body" />
        <div className="flex gap-3">
          <button type="button" onClick={() => reload(page)} className={`${BUTTON} py-2.5 px-4 bg-bg-card text-text-normal border border-border`}>
            <RefreshCw size={16} />
            Refresh
          </button>
          <button type="button" onClick={exportCsv} className={`${BUTTON} py-2.5 px-4 bg-accent text-text-on-accent border-0`}>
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
        className="flex gap-3 mb-4"
      >
        <div className="relative flex-1">
          <Search size={18} className="absolute left-3 top-1/2 -translate-y-1/2 text-text-dim" />
          <input
            type="text"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder="Search by user or resource..."
            className="w-full py-2.5 pr-3 pl-10 border border-border rounded-button text-body"
          />
        </div>
        <button type="submit" className={`${BUTTON} py-2.5 px-4 bg-bg-subtle text-text-normal border border-border`}>
          Search
        </button>
      </form>

      {error !== '' && (
        <FailureBanner message={error} className="py-3 px-4 mb-4 text-body" />
      )}

      <div className="flex gap-6 text-body text-text-muted mb-3" data-testid="audit-totals">
        <span>
          Total: <strong className="text-text-strong">{total}</strong> logs
        </span>
        {total > 0 && (
          <span>
            Page <strong className="text-text-strong">{page}</strong> of <strong className="text-text-strong">{pages}</strong>
          </span>
        )}
      </div>

      <Card tone="tile" className="overflow-x-auto">
        <Table tone="card" caps>
          <thead>
            <tr>
              {COLUMNS.map((name) => (
                <th key={name} className={name === 'View' ? '!text-center' : undefined}>
                  {name}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {entries.length === 0 ? (
              <tr>
                <td colSpan={COLUMNS.length} className="!p-0">
                  <EmptyState tone="plain" icon={<Activity size={40} className="text-text-dim" />} title="No audit logs found">
                    Try adjusting your search or filters
                  </EmptyState>
                </td>
              </tr>
            ) : (
              entries.map((entry, index) => {
                const texts = entryTexts(entry);
                return (
                  <tr key={entry.id ?? index}>
                    <td className={CELL}>
                      <ActionBadge code={texts.action} />
                    </td>
                    <td className={CELL}>
                      <div className="font-medium text-text-strong">{texts.user}</div>
                      <div className={SMALL}>{texts.email}</div>
                    </td>
                    <td className={CELL}>
                      <div>{texts.resource}</div>
                      <div className={SMALL}>{texts.resourceId}</div>
                    </td>
                    <td className={CELL}>{texts.ip}</td>
                    <td className={`${CELL} whitespace-nowrap`}>{texts.time}</td>
                    <td className={`${CELL} text-center`}>
                      <button
                        type="button"
                        aria-label="View details"
                        onClick={() => setShown(entry)}
                        className="bg-transparent border-0 cursor-pointer text-accent p-1"
                      >
                        <Eye size={18} />
                      </button>
                    </td>
                  </tr>
                );
              })
            )}
          </tbody>
        </Table>
      </Card>

      {total > 0 && (
        <div className="flex justify-between items-center mt-4 text-body text-text-muted">
          <span data-testid="audit-showing">
            Showing {first} to {last} of {total} results
          </span>
          <div className="flex items-center gap-3">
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
