import { useRef, useState } from 'react';
import { FileText, Upload } from 'lucide-react';
import { localData } from '../../bridge/index.js';
import { DeleteButton, EditButton } from '../../case/RowButtons.jsx';
import { Badge, INPUT, buttonClasses } from '../../ui/primitives.jsx';
import { classList } from '../../ui/classList.js';
import { failureOrFixed } from '../../ui/messages.js';
import ActionDialog from './ActionDialog.jsx';
import CommunicationDialog from './CommunicationDialog.jsx';
import DebtDialog from './DebtDialog.jsx';
import { Grow, ListBody, Row, Section, When } from './Section.jsx';
import { actionStatusBadge, actionTypeBadge, communicationTypeBadge, debtStatusBadge, directionBadge } from './badges.js';
import { dateTimeText } from './dates.js';
import { debtAmountText, debtDetailText, deleteDebtQuestion } from './debtRules.js';
import { CATEGORIES, deleteDocumentQuestion, documentRecord, sizeText, uploadProblem } from './documentRules.js';
import { actionText, communicationText, deleteActionQuestion, deleteCommunicationQuestion } from './recordRules.js';

// The profile's record sections. Each gets its loaded list (`useLoaded`) and its load from the
// page, which starts every section's load on entry.

/** Asks, then runs the delete and the reload; a failure writes its line and shows in the section. */
async function confirmedDelete(question, remove, reload, list, failureLine, fixedText) {
  if (!window.confirm(question)) return;
  try {
    await remove();
  } catch (failure) {
    console.error(failureLine, failure);
    list.setError(failureOrFixed(failure, fixedText));
    return;
  }
  reload();
}

function useEditing() {
  const [state, setState] = useState({ open: false, id: null, record: null });
  return {
    ...state,
    openNew: () => setState({ open: true, id: null, record: null }),
    openEdit: (record) => setState({ open: true, id: record.id, record }),
    close: () => setState({ open: false, id: null, record: null }),
  };
}

// `change(send)` runs a debt save or delete (`send` answers its promise) and the reloads after it.
export function DebtsSection({ debtorId, debts, change }) {
  const editing = useEditing();
  return (
    <Section title="Debts" buttonLabel="+ Add Debt" onButton={editing.openNew} error={debts.error} testId="debts">
      <ListBody
        loading={debts.loading}
        loadingText="Loading debts..."
        emptyText="No debts recorded yet."
        items={debts.value}
        renderItem={(debt) => (
          <Row key={debt.id} testId="debt-row">
            <strong className="min-w-[120px] text-text-strong">{debtAmountText(debt)}</strong>
            <Badge size="sm" tone={debtStatusBadge(debt.status)}>{debt.status}</Badge>
            <Grow>{debtDetailText(debt)}</Grow>
            <EditButton title="Edit debt" onClick={() => editing.openEdit(debt)} />
            <DeleteButton
              title="Delete debt"
              onClick={() =>
                confirmedDelete(deleteDebtQuestion(debt), () => change(() => localData.deleteDebt(debt.id)), () => {}, debts,
                  'Delete debt failed:', 'Failed to delete debt')
              }
            />
          </Row>
        )}
      />
      {editing.open ? (
        <DebtDialog
          debtorId={debtorId}
          editingId={editing.id}
          initial={editing.record}
          change={change}
          onClose={editing.close}
          onSaved={editing.close}
        />
      ) : null}
    </Section>
  );
}

export function CommunicationsSection({ debtorId, communications, reload }) {
  const [open, setOpen] = useState(false);
  return (
    <Section
      title="Communications"
      buttonLabel="+ Log Communication"
      onButton={() => setOpen(true)}
      error={communications.error}
      testId="communications"
    >
      <ListBody
        loading={communications.loading}
        loadingText="Loading communications..."
        emptyText="No communications logged yet."
        items={communications.value}
        renderItem={(c) => (
          <Row key={c.id} testId="communication-row">
            <Badge size="sm" tone={communicationTypeBadge(c.type)}>{c.type}</Badge>
            <Badge size="sm" tone={directionBadge(c.direction)}>{c.direction}</Badge>
            <Grow>{communicationText(c)}</Grow>
            <When>{dateTimeText(c.created_at)}</When>
            <DeleteButton
              title="Delete communication"
              onClick={() =>
                confirmedDelete(deleteCommunicationQuestion(c), () => localData.deleteCommunication(c.id), reload,
                  communications, 'Delete communication failed:', 'Failed to delete communication')
              }
            />
          </Row>
        )}
      />
      {open ? (
        <CommunicationDialog
          debtorId={debtorId}
          initial={null}
          onClose={() => setOpen(false)}
          onSaved={() => {
            setOpen(false);
            reload();
          }}
        />
      ) : null}
    </Section>
  );
}

export function ActionsSection({ debtorId, actions, reload }) {
  const editing = useEditing();
  return (
    <Section title="Actions" buttonLabel="+ Add Action" onButton={editing.openNew} error={actions.error} testId="actions">
      <ListBody
        loading={actions.loading}
        loadingText="Loading actions..."
        emptyText="No actions recorded yet."
        items={actions.value}
        renderItem={(a) => (
          <Row key={a.id} testId="action-row">
            <Badge size="sm" tone={actionTypeBadge(a.type)}>{a.type}</Badge>
            <Badge size="sm" tone={actionStatusBadge(a.status)}>{a.status}</Badge>
            <Grow>{actionText(a)}</Grow>
            <When>{dateTimeText(a.created_at)}</When>
            <EditButton title="Edit action" onClick={() => editing.openEdit(a)} />
            <DeleteButton
              title="Delete action"
              onClick={() =>
                confirmedDelete(deleteActionQuestion(a), () => localData.deleteAction(a.id), reload, actions,
                  'Delete action failed:', 'Failed to delete action')
              }
            />
          </Row>
        )}
      />
      {editing.open ? (
        <ActionDialog
          debtorId={debtorId}
          editingId={editing.id}
          initial={editing.record}
          onClose={editing.close}
          onSaved={() => {
            editing.close();
            reload();
          }}
        />
      ) : null}
    </Section>
  );
}

export function DocumentsSection({ debtorId, documents, reload }) {
  const [category, setCategory] = useState('other');
  const [uploading, setUploading] = useState(false);
  const busy = useRef(false);

  const upload = async (file) => {
    if (busy.current) return;
    busy.current = true;
    setUploading(true);
    documents.setError('');
    try {
      // The size is checked before the file is read into memory.
      const problem = uploadProblem(file);
      if (problem) {
        documents.setError(problem);
        return;
      }
      const bytes = new Uint8Array(await file.arrayBuffer());
      await localData.uploadDocument(documentRecord(debtorId, file, bytes, category));
      reload();
    } catch (failure) {
      console.error('Upload failed:', failure);
      documents.setError(failureOrFixed(failure, 'Failed to upload document'));
    } finally {
      busy.current = false;
      setUploading(false);
    }
  };

  const onPick = (event) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (file) upload(file);
  };

  return (
    <Section title="Documents" error={documents.error} testId="documents">
      <ListBody
        loading={documents.loading}
        loadingText="Loading documents..."
        emptyText="No documents yet."
        items={documents.value}
        renderItem={(d) => (
          <Row key={d.id} testId="document-row">
            <FileText size={18} aria-hidden="true" className="text-accent shrink-0" />
            <Grow>{d.file_name}</Grow>
            <span className="text-label-sm text-text-dim whitespace-nowrap">
              {`${d.category} · ${sizeText(d.file_size)}`}
            </span>
            <DeleteButton
              title="Delete document"
              onClick={() =>
                confirmedDelete(deleteDocumentQuestion(d), () => localData.deleteDocument(d.id), reload, documents,
                  'Delete document failed:', 'Failed to delete document')
              }
            />
          </Row>
        )}
      />
      <div className="flex items-center gap-3 mt-3">
        <select
          aria-label="Document category"
          className={classList(INPUT, '[width:200px]')}
          value={category}
          onChange={(event) => setCategory(event.target.value)}
        >
          {CATEGORIES.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <label className={buttonClasses({ variant: 'ghost', className: uploading ? 'opacity-60 [cursor:default]' : '' })}>
          <Upload size={16} aria-hidden="true" />
          {uploading ? 'Uploading...' : 'Choose file'}
          <input type="file" data-testid="document-file" hidden disabled={uploading} onChange={onPick} />
        </label>
      </div>
    </Section>
  );
}
