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
import { Button, Card, EmptyState, FailureBanner, PageHead, TABLE_CELL, TABLE_HEAD_CELL, TextInput } from '../../ui/primitives.jsx';
import { useLoaded } from '../../ui/hooks.js';
import { failureOrFixed } from '../../ui/messages.js';
import { emptyTexts, searchPlan } from './collectionsRules.js';

// Rows have one fixed height (long texts are cut with an ellipsis), so only the rows in view are
// rendered and the scroll height is exact however many debtors the agency holds. Cells take their
// look from the class lists below (rows are ROW_HEIGHT pixels high), without a style object per
// cell, so a screenful is quick to build.
const ROW_HEIGHT = 49;
// Rows kept drawn beyond each edge of the view (245 px): ready for the next scroll step, few
// enough that each new list is quick to draw.
const OVERSCAN = 5;
const COLUMNS = ['w-[36%]', 'w-[30%]', 'w-[20%]', 'w-[14%]'];
// The shared card table's cells at this list's fixed heights.
const CELL = `${TABLE_CELL} h-[49px] whitespace-nowrap overflow-hidden text-ellipsis`;
const HEAD = `${TABLE_HEAD_CELL} h-[44px] whitespace-nowrap overflow-hidden text-ellipsis sticky top-0 z-[1]`;
// The name link fills its whole cell, so a click anywhere in the cell opens the profile.
const NAME_CELL = `${CELL} !p-0`;
const NAME = 'block px-4 leading-[48px] overflow-hidden text-ellipsis underline text-text-strong font-medium';

// A row is drawn again only when its debtor or handlers change, not on every render of the
// table (the virtualizer renders it again once it has measured the scroller).
const DebtorRow = memo(function DebtorRow({ debtor, onEdit, onDelete }) {
  return (
    <tr data-testid="debtor-row" className="h-[49px]">
      <td className={NAME_CELL}>
        <Link to={`/collections/${encodeURIComponent(debtor.id)}`} title="Open debtor profile" className={NAME}>
          {listedName(debtor)}
        </Link>
      </td>
      <td className={CELL}>{orDash(debtor.email)}</td>
      <td className={CELL}>{orDash(debtor.phone)}</td>
      <td className={`${CELL} text-right`}>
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
    <div ref={scroller} data-testid="debtor-scroller" className="overflow-y-auto min-h-0 flex-[0_1_auto]">
      <table className="w-full border-collapse table-fixed">
        <colgroup>
          {COLUMNS.map((width) => (
            <col key={width} className={width} />
          ))}
        </colgroup>
        <thead>
          <tr>
            <th className={HEAD}>Name</th>
            <th className={HEAD}>Email</th>
            <th className={HEAD}>Phone</th>
            <th className={`${HEAD} text-right`}>Actions</th>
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

function EmptyView({ searchText }) {
  const [title, line] = emptyTexts(searchText);
  return (
    <EmptyState tone="plain" icon={<Users size={40} aria-hidden="true" className="text-text-dim" />} title={title}>
      {line}
    </EmptyState>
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
    <div className="max-w-[1200px] mx-auto p-6 h-full flex flex-col">
      <RowIconSprite />
      <div className="flex items-start justify-between mb-5">
        <PageHead title="Collections" subtitle="Debtor records stored locally on your machine" size="md" tight subtitleClassName="text-body" />
        <Button onClick={() => setDialog({ open: true, id: null, record: null })}>
          <Plus size={16} aria-hidden="true" />
          Add Debtor
        </Button>
      </div>
      <div className="relative mb-4">
        <Search size={16} aria-hidden="true" className="absolute left-3 top-1/2 -translate-y-1/2 text-text-dim" />
        <TextInput
          type="text"
          aria-label="Search debtors"
          placeholder="Search by name, surname, email, phone..."
          value={searchText}
          onChange={(event) => {
            setSearchText(event.target.value);
            searchRun(event.target.value);
          }}
          className="pl-9"
        />
      </div>
      {debtors.error ? (
        <FailureBanner
          icon={<AlertCircle size={18} aria-hidden="true" />}
          message={debtors.error}
          onRetry={fullLoad}
          className="py-2.5 px-3.5 mb-4"
        />
      ) : null}
      <Card tone="tile" className="overflow-hidden flex flex-col min-h-0 flex-[0_1_auto]">
        {body}
      </Card>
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
