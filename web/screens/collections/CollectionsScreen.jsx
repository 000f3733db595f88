import { memo, useCallback, useLayoutEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import { useVirtualizer } from '@tanstack/react-virtual';
import { AlertCircle, Plus, Search, Users } from 'lucide-react';
import { localData } from '../../bridge/index.js';
import DebtorDialog from '../../case/DebtorDialog.jsx';
import LoadingRing from '../../case/LoadingRing.jsx';
import { DeleteButton, EditButton, RowIconSprite } from '../../case/RowButtons.jsx';
import { deleteDebtorAndDocuments } from '../../case/deleteDebtor.js';
import { deleteDebtorQuestion, listedName, orDash } from '../../case/debtorRules.js';
import { Button } from '../../ui/primitives.jsx';
import { useLoaded } from '../../ui/hooks.js';
import { failureOrFixed } from '../../ui/messages.js';
import { emptyTexts, searchPlan } from './collectionsRules.js';

// Rows have one fixed height (long texts are cut with an ellipsis), so only the rows in view are
// rendered and the scroll height is exact however many debtors the agency holds. The table's look
// is in the style sheet (`.debtor-table`, whose rows are ROW_HEIGHT pixels high): rows are drawn by
// class, without a style object per cell, so a screenful is quick to build.
const ROW_HEIGHT = 49;
// Rows kept drawn beyond each edge of the view (245 px): ready for the next scroll step, few
// enough that each new list is quick to draw.
const OVERSCAN = 5;
const COLUMNS = ['36%', '30%', '20%', '14%'];

// A row is drawn again only when its debtor or handlers change, not on every render of the
// table (the virtualizer renders it again once it has measured the scroller).
const DebtorRow = memo(function DebtorRow({ debtor, onEdit, onDelete }) {
  return (
    <tr data-testid="debtor-row">
      <td className="debtor-table__name-cell">
        <Link to={`/collections/${encodeURIComponent(debtor.id)}`} title="Open debtor profile" className="debtor-table__name">
          {listedName(debtor)}
        </Link>
      </td>
      <td>{orDash(debtor.email)}</td>
      <td>{orDash(debtor.phone)}</td>
      <td className="debtor-table__actions">
        <EditButton title="Edit" onClick={() => onEdit(debtor)} />
        <DeleteButton title="Delete" onClick={() => onDelete(debtor)} />
      </td>
    </tr>
  );
});

// The table is built again for every list a load or a search brings. Its first render already
// takes the scroller's height as last measured while the rows overflowed it (the window's height
// before that), so the rows of the first screenful come in one pass instead of in a second
// render once the scroller has been measured.
function DebtorTable({ debtors, onEdit, onDelete, lastRect }) {
  const scroller = useRef(null);
  const virtualizer = useVirtualizer({
    count: debtors.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    getItemKey: (index) => debtors[index].id,
    initialRect: lastRect.current ?? { width: 0, height: window.innerHeight },
    onChange: (instance) => {
      const rect = instance.scrollRect;
      if (rect && instance.getTotalSize() > rect.height) lastRect.current = rect;
    },
  });
  const items = virtualizer.getVirtualItems();
  const top = items.length ? items[0].start : 0;
  const bottom = items.length ? virtualizer.getTotalSize() - items[items.length - 1].end : 0;
  return (
    <div ref={scroller} data-testid="debtor-scroller" style={{ overflowY: 'auto', minHeight: 0, flex: '0 1 auto' }}>
      <table className="debtor-table">
        <colgroup>
          {COLUMNS.map((width) => (
            <col key={width} style={{ width }} />
          ))}
        </colgroup>
        <thead>
          <tr>
            <th>Name</th>
            <th>Email</th>
            <th>Phone</th>
            <th className="debtor-table__actions">Actions</th>
          </tr>
        </thead>
        <tbody>
          {top > 0 ? <tr aria-hidden="true" style={{ height: top }} /> : null}
          {items.map((item) => (
            <DebtorRow key={item.key} debtor={debtors[item.index]} onEdit={onEdit} onDelete={onDelete} />
          ))}
          {bottom > 0 ? <tr aria-hidden="true" style={{ height: bottom }} /> : null}
        </tbody>
      </table>
    </div>
  );
}

function ErrorBannerWithRetry({ text, onRetry }) {
  return (
    <div
      role="alert"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        background: 'var(--color-danger-tint)',
        border: '1px solid var(--color-danger-border)',
        color: 'var(--color-danger)',
        borderRadius: 8,
        padding: '10px 14px',
        fontSize: 14,
        marginBottom: 16,
      }}
    >
      <AlertCircle size={18} aria-hidden="true" />
      <span style={{ flex: 1 }}>{text}</span>
      <button type="button" onClick={onRetry} style={{ color: 'var(--color-danger)', textDecoration: 'underline' }}>
        Retry
      </button>
    </div>
  );
}

function EmptyView({ searchText }) {
  const [title, line] = emptyTexts(searchText);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 8, padding: 48, textAlign: 'center' }}>
      <Users size={40} aria-hidden="true" style={{ color: 'var(--color-text-dim)' }} />
      <div style={{ fontSize: 16, fontWeight: 600, color: 'var(--color-text-strong)' }}>{title}</div>
      <div style={{ fontSize: 14, color: 'var(--color-text-muted)' }}>{line}</div>
    </div>
  );
}

export default function CollectionsScreen() {
  const debtors = useLoaded([], true);
  const { run, setError } = debtors;
  const [searchText, setSearchText] = useState('');
  const currentSearch = useRef('');
  const [dialog, setDialog] = useState({ open: false, id: null, record: null });
  const lastRect = useRef(null);

  const fullLoad = useCallback(
    () => run(() => localData.getDebtors(), 'Error loading debtors:', 'Failed to load debtors'),
    [run],
  );

  // One run per keystroke, at once; a reply of an earlier run that comes late is dropped.
  const searchRun = useCallback(
    (text) => {
      currentSearch.current = text;
      const plan = searchPlan(text);
      if (plan.kind === 'full') return fullLoad();
      return run(() => localData.searchDebtors(plan.query), 'Search failed:', 'Search failed');
    },
    [fullLoad, run],
  );

  const refresh = useCallback(() => searchRun(currentSearch.current), [searchRun]);

  // The list is asked for as soon as the screen is in the page, before its first paint.
  useLayoutEffect(() => {
    fullLoad();
  }, [fullLoad]);

  const closeDialog = () => setDialog({ open: false, id: null, record: null });

  const remove = async (debtor) => {
    if (!window.confirm(deleteDebtorQuestion(debtor))) return;
    let documentsLeft;
    try {
      documentsLeft = await deleteDebtorAndDocuments(debtor.id);
    } catch (failure) {
      console.error('Delete failed:', failure);
      setError(failureOrFixed(failure, 'Failed to delete debtor'));
      return;
    }
    await refresh();
    if (documentsLeft) setError(documentsLeft);
  };

  let body;
  if (debtors.loading) body = <LoadingRing text="Loading debtors..." />;
  else if (debtors.value.length === 0) body = <EmptyView searchText={searchText} />;
  else
    body = (
      <DebtorTable
        debtors={debtors.value}
        onEdit={(record) => setDialog({ open: true, id: record.id, record })}
        onDelete={remove}
        lastRect={lastRect}
      />
    );

  return (
    <div
      style={{
        maxWidth: 1200,
        margin: '0 auto',
        padding: 24,
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
      }}
    >
      <RowIconSprite />
      <div style={{ display: 'flex', alignItems: 'flex-start', justifyContent: 'space-between', marginBottom: 20 }}>
        <div>
          <h2 style={{ fontSize: 24, fontWeight: 600, color: 'var(--color-text-strong)' }}>Collections</h2>
          <p style={{ fontSize: 14, color: 'var(--color-text-muted)', marginTop: 4 }}>Debtor records stored locally on your machine</p>
        </div>
        <Button onClick={() => setDialog({ open: true, id: null, record: null })}>
          <Plus size={16} aria-hidden="true" />
          Add Debtor
        </Button>
      </div>
      <div style={{ position: 'relative', marginBottom: 16 }}>
        <Search
          size={16}
          aria-hidden="true"
          style={{ position: 'absolute', left: 12, top: '50%', transform: 'translateY(-50%)', color: 'var(--color-text-dim)' }}
        />
        <input
          className="input"
          type="text"
          aria-label="Search debtors"
          placeholder="Search by name, surname, email, phone..."
          value={searchText}
          onChange={(event) => {
            setSearchText(event.target.value);
            searchRun(event.target.value);
          }}
          style={{ paddingLeft: 36 }}
        />
      </div>
      {debtors.error ? <ErrorBannerWithRetry text={debtors.error} onRetry={fullLoad} /> : null}
      <div
        style={{
          background: 'var(--color-bg-card)',
          border: '1px solid var(--color-border)',
          borderRadius: 12,
          overflow: 'hidden',
          display: 'flex',
          flexDirection: 'column',
          minHeight: 0,
          flex: '0 1 auto',
        }}
      >
        {body}
      </div>
      {dialog.open ? (
        <DebtorDialog
          editingId={dialog.id}
          initial={dialog.record}
          onClose={closeDialog}
          onSaved={() => {
            closeDialog();
            refresh();
          }}
        />
      ) : null}
    </div>
  );
}
