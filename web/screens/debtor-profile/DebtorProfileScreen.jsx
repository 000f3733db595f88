import { useCallback, useEffect, useLayoutEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { AlertCircle, ArrowLeft, Pencil, Trash2 } from 'lucide-react';
import { localData } from '../../bridge/index.js';
import DebtorDialog from '../../case/DebtorDialog.jsx';
import LoadingRing from '../../case/LoadingRing.jsx';
import { RowIconSprite } from '../../case/RowButtons.jsx';
import { deleteDebtorAndDocuments } from '../../case/deleteDebtor.js';
import { deleteDebtorQuestion, listedName, orDash } from '../../case/debtorRules.js';
import { useLoaded, useMounted } from '../../ui/hooks.js';
import { failureOrFixed } from '../../ui/messages.js';
import { dateTimeText } from './dates.js';
import { ActionsSection, CommunicationsSection, DebtsSection, DocumentsSection } from './sections.jsx';

const PAGE = { maxWidth: 900, margin: '0 auto' };

function PageButton({ onClick, danger = false, children }) {
  return (
    <button
      type="button"
      className="btn btn--ghost"
      onClick={onClick}
      style={danger ? { color: 'var(--color-danger)', borderColor: 'var(--color-danger-border)' } : undefined}
    >
      {children}
    </button>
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
    <section
      data-testid="details"
      style={{
        background: 'var(--color-bg-card)',
        border: '1px solid var(--color-border)',
        borderRadius: 12,
        padding: 20,
        marginBottom: 16,
        display: 'grid',
        gridTemplateColumns: '1fr 1fr',
        gap: 16,
      }}
    >
      {pairs.map(([label, value]) => (
        <div key={label} style={{ minWidth: 0 }}>
          <div style={{ fontSize: 12, color: 'var(--color-text-dim)', textTransform: 'uppercase', letterSpacing: 0.5 }}>{label}</div>
          <div style={{ fontSize: 15, color: 'var(--color-text-strong)', marginTop: 4, overflowWrap: 'anywhere' }}>{value}</div>
        </div>
      ))}
    </section>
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
      <div style={PAGE}>
        <LoadingRing text="Loading debtor..." />
      </div>
    );
  }
  if (debtor.error || debtor.value === null) {
    return (
      <div style={PAGE}>
        <BackButton />
        <div
          role="alert"
          style={{
            marginTop: 16,
            display: 'flex',
            alignItems: 'center',
            gap: 8,
            background: 'var(--color-danger-tint)',
            border: '1px solid var(--color-danger-border)',
            color: 'var(--color-danger)',
            borderRadius: 8,
            padding: '12px 14px',
            fontSize: 14,
          }}
        >
          <AlertCircle size={18} aria-hidden="true" />
          <span>{debtor.error || 'Debtor not found'}</span>
        </div>
      </div>
    );
  }

  const record = debtor.value;
  return (
    <div style={PAGE}>
      <RowIconSprite />
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 16 }}>
        <BackButton />
        <div style={{ display: 'flex', gap: 8 }}>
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
      <h2 style={{ fontSize: 26, fontWeight: 700, color: 'var(--color-text-strong)' }}>{listedName(record)}</h2>
      <p style={{ fontSize: 14, color: 'var(--color-text-muted)', marginBottom: 16 }}>Debtor profile — stored locally on your machine</p>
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
