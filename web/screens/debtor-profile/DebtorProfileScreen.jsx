import { useCallback, useEffect, useLayoutEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { AlertCircle, ArrowLeft, Pencil, Trash2 } from 'lucide-react';
import { localData } from '../../bridge/index.js';
import DebtorDialog from '../../case/DebtorDialog.jsx';
import LoadingRing from '../../case/LoadingRing.jsx';
import { RowIconSprite } from '../../case/RowButtons.jsx';
import { deleteDebtorAndDocuments } from '../../case/deleteDebtor.js';
import { deleteDebtorQuestion, listedName, orDash } from '../../case/debtorRules.js';
import { Button, Card, FailureBanner } from '../../ui/primitives.jsx';
import { useLoaded, useMounted } from '../../ui/hooks.js';
import { failureOrFixed } from '../../ui/messages.js';
import { dateTimeText } from './dates.js';
import { ActionsSection, CommunicationsSection, DebtsSection, DocumentsSection } from './sections.jsx';

const PAGE = 'max-w-[900px] mx-auto';

function PageButton({ onClick, danger = false, children }) {
  return (
    <Button variant={danger ? 'ghost-danger' : 'ghost'} onClick={onClick}>
      {children}
    </Button>
  );
}

function BackButton() {
  const navigate = useNavigate();
  return (
    <PageButton onClick={() => navigate('/collections')}>
      <ArrowLeft size={16} aria-hidden="true" />
      Back to Collections
    </PageButton>
  );
}

function Details({ debtor }) {
  const pairs = [
    ['Name', debtor.name],
    ['Surname', debtor.surname],
    ['Email', orDash(debtor.email)],
    ['Phone', orDash(debtor.phone)],
    ['Created', dateTimeText(debtor.created_at)],
    ['Updated', dateTimeText(debtor.updated_at)],
  ];
  return (
    <Card as="section" tone="tile" data-testid="details" className="p-card-padding mb-4 grid grid-cols-[1fr_1fr] gap-4">
      {pairs.map(([label, value]) => (
        <div key={label} className="min-w-0">
          <div className="text-label-sm text-text-dim uppercase tracking-[0.5px]">{label}</div>
          <div className="text-value text-text-strong mt-1 [overflow-wrap:anywhere]">{value}</div>
        </div>
      ))}
    </Card>
  );
}

export default function DebtorProfileScreen() {
  const { id } = useParams();
  const navigate = useNavigate();
  const debtor = useLoaded(null, true);
  const documents = useLoaded([]);
  const debts = useLoaded([]);
  const communications = useLoaded([]);
  const actions = useLoaded([]);
  // "Edit" asked for, and the record the debtor form opened on (none until it opens).
  const [edit, setEdit] = useState({ wanted: false, record: null });
  // Debt saves and deletes still running: each rewrites the debtor's data on the native side.
  const [debtChanges, setDebtChanges] = useState(0);
  const mounted = useMounted();

  const { run: runDebtor, setValue: setDebtor } = debtor;
  const { run: runDocuments } = documents;
  const { run: runDebts } = debts;
  const { run: runCommunications } = communications;
  const { run: runActions } = actions;

  const loadDebtor = useCallback(
    () => runDebtor(() => localData.getDebtor(id), 'Load debtor failed:', 'Failed to load debtor'),
    [runDebtor, id],
  );
  const loadDocuments = useCallback(
    () => runDocuments(() => localData.getDocuments(id, 'debtor'), 'Load documents failed:', 'Failed to load documents'),
    [runDocuments, id],
  );
  const loadDebts = useCallback(
    () => runDebts(() => localData.getDebts(id), 'Load debts failed:', 'Failed to load debts'),
    [runDebts, id],
  );
  const loadCommunications = useCallback(
    () => runCommunications(() => localData.getCommunications(id), 'Load communications failed:', 'Failed to load communications'),
    [runCommunications, id],
  );
  const loadActions = useCallback(
    () => runActions(() => localData.getActions(id), 'Load actions failed:', 'Failed to load actions'),
    [runActions, id],
  );

  // Five loads start together, in this order, on entry and whenever the route's id changes.
  useEffect(() => {
    if (!id) return;
    setDebtor(null);
    loadDebtor();
    loadDocuments();
    loadDebts();
    loadCommunications();
    loadActions();
  }, [id, setDebtor, loadDebtor, loadDocuments, loadDebts, loadCommunications, loadActions]);

  // A debt change rewrites the debtor's data on the native side: the debtor is loaded again so a
  // later edit of the debtor sends the data as stored. The change counts as running until that
  // reload has started (both in one step, so no moment in between shows the record as stored).
  const changeDebts = useCallback(
    async (change) => {
      setDebtChanges((n) => n + 1);
      try {
        const result = await change();
        loadDebts();
        loadDebtor();
        return result;
      } finally {
        if (mounted.current) setDebtChanges((n) => n - 1);
      }
    },
    [loadDebts, loadDebtor, mounted],
  );

  // The page holds the debtor as stored when no debt change and no reload of the debtor is
  // running. Only then does the debtor form open: "Edit" pressed earlier opens it once the
  // reload has answered, and the form keeps the record it opened on.
  const stored = debtChanges === 0 && !debtor.loading && debtor.value !== null;
  useLayoutEffect(() => {
    if (edit.wanted && edit.record === null && stored) setEdit({ wanted: true, record: debtor.value });
  }, [edit, stored, debtor.value]);
  const closeEdit = () => setEdit({ wanted: false, record: null });

  const removeDebtor = async () => {
    const record = debtor.value;
    if (!window.confirm(deleteDebtorQuestion(record))) return;
    let documentsLeft;
    try {
      documentsLeft = await deleteDebtorAndDocuments(record.id);
    } catch (failure) {
      console.error('Delete debtor failed:', failure);
      debtor.setError(failureOrFixed(failure, 'Failed to delete debtor'));
      return;
    }
    if (documentsLeft) debtor.setError(documentsLeft);
    else navigate('/collections');
  };

  // The loading view shows until a record is there; a reload after a debt change keeps the page.
  if (debtor.loading && debtor.value === null) {
    return (
      <div className={PAGE}>
        <LoadingRing text="Loading debtor..." />
      </div>
    );
  }
  if (debtor.error || debtor.value === null) {
    return (
      <div className={PAGE}>
        <BackButton />
        <FailureBanner
          icon={<AlertCircle size={18} aria-hidden="true" />}
          message={debtor.error || 'Debtor not found'}
          className="mt-4 py-3 px-3.5"
        />
      </div>
    );
  }

  const record = debtor.value;
  return (
    <div className={PAGE}>
      <RowIconSprite />
      <div className="flex items-center justify-between mb-4">
        <BackButton />
        <div className="flex gap-2">
          <PageButton onClick={() => setEdit({ wanted: true, record: stored ? record : null })}>
            <Pencil size={16} aria-hidden="true" />
            Edit
          </PageButton>
          <PageButton danger onClick={removeDebtor}>
            <Trash2 size={16} aria-hidden="true" />
            Delete
          </PageButton>
        </div>
      </div>
      <h2 className="text-profile-title font-bold text-text-strong">{listedName(record)}</h2>
      <p className="text-body text-text-muted mb-4">Debtor profile — stored locally on your machine</p>
      <Details debtor={record} />
      <DebtsSection debtorId={id} debts={debts} change={changeDebts} />
      <CommunicationsSection debtorId={id} communications={communications} reload={loadCommunications} />
      <ActionsSection debtorId={id} actions={actions} reload={loadActions} />
      <DocumentsSection debtorId={id} documents={documents} reload={loadDocuments} />
      {edit.record ? (
        <DebtorDialog
          editingId={edit.record.id}
          initial={edit.record}
          onClose={closeEdit}
          onSaved={(saved) => {
            debtor.setValue(saved);
            closeEdit();
          }}
        />
      ) : null}
    </div>
  );
}
