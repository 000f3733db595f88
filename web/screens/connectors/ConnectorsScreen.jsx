import { useCallback, useEffect, useRef, useState } from 'react';
import { RefreshCw } from 'lucide-react';
import { localConnectors } from '../../bridge/index.js';
import { useNewestLoad } from '../../ui/hooks.js';
import { failureOrFixed, failureText } from '../../ui/messages.js';
import AcknowledgementDialog from './AcknowledgementDialog.jsx';
import CredentialDialog from './CredentialDialog.jsx';
import { badgeText, buildEntries, cardButton, isConnected, managedWrite, sections, utf8Bytes, valuesText } from './connectorRules.js';
import { connectorService } from './connectorService.js';
import { Card, PageHead } from '../../ui/primitives.jsx';
import { DIALOG_BUTTON, GHOST_BUTTON, PRIMARY_BUTTON } from './buttons.js';

const PAGE = 'max-w-[1100px] mx-auto p-content-padding text-body';
const SECTION = 'mb-[28px]';
const SECTION_TITLE = 'text-section-heading font-semibold';
const SECTION_TEXT = 'mt-gap-2xs mb-grid-gap-sm text-text-muted';
const GRID = 'grid grid-cols-[repeat(auto-fill,minmax(280px,1fr))] gap-grid-gap-sm mt-grid-gap-sm';
const SOON_BUTTON = `${DIALOG_BUTTON} border-transparent bg-badge-neutral-bg text-text-dim cursor-not-allowed`;
const DISCONNECT_BUTTON = `${DIALOG_BUTTON} border-danger-border bg-bg-card text-danger-dark cursor-pointer disabled:opacity-60 disabled:cursor-not-allowed`;
const BOX = 'mt-grid-gap-sm p-grid-gap';
const BOX_TEXT = 'mt-gap-2xs mb-gap-md text-text-muted';

function ConnectorCard({ entry, busy, anyBusy, onConnect, onDisconnect }) {
  const { row } = entry;
  const connected = isConnected(entry);
  const badge = badgeText(entry);
  const button = cardButton(entry);
  return (
    <Card tone="tile" className="flex flex-col gap-gap-md p-grid-gap" data-code={row.code}>
      <div className="flex justify-between items-start gap-gap-sm">
        <div>
          <div className="flex items-center gap-gap-xs text-card-heading font-semibold">
            <span>{row.name}</span>
            {badge ? <span className="py-px px-gap-xs rounded-pill bg-violet-wash text-violet-dark text-badge font-semibold">{badge}</span> : null}
          </div>
          <div className="text-text-muted text-body-sm">{row.provider}</div>
        </div>
        <span
          data-testid="connector-chip"
          className={`py-0.5 px-gap-sm rounded-pill text-badge font-semibold whitespace-nowrap ${connected ? 'bg-success-tint text-success-dark' : 'bg-badge-neutral-bg text-text-muted'}`}
        >
          {connected ? 'CONNECTED' : 'DISCONNECTED'}
        </span>
      </div>
      {row.description ? <p className="text-text-normal">{row.description}</p> : null}
      {button === 'coming-soon' ? (
        <button type="button" className={SOON_BUTTON} disabled title="This connector is coming soon.">
          Coming soon
        </button>
      ) : null}
      {button === 'connect' ? (
        <button type="button" className={PRIMARY_BUTTON} disabled={busy} onClick={() => !anyBusy() && onConnect(row)}>
          {busy ? 'Connecting...' : 'Connect (QUILD)'}
        </button>
      ) : null}
      {button === 'disconnect' ? (
        <button type="button" className={DISCONNECT_BUTTON} disabled={busy} onClick={() => !anyBusy() && onDisconnect(row)}>
          {busy ? 'Disconnecting...' : 'Disconnect'}
        </button>
      ) : null}
    </Card>
  );
}

export default function ConnectorsScreen() {
  const [entries, setEntries] = useState([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState(null);
  const [operation, setOperation] = useState(null);
  const [ackOpen, setAckOpen] = useState(false);
  const [ackTier, setAckTier] = useState('TIER2');
  const [selected, setSelected] = useState(null);
  const [credentialOpen, setCredentialOpen] = useState(false);
  // The row and credential schema the credential dialog opened with: they stay while it is open,
  // whatever a reload or the managed flow does to the entries and the selection meanwhile.
  const [credentialFor, setCredentialFor] = useState(null);
  const [choice, setChoice] = useState('');
  // The operation in progress as the click handlers see it at once (state lags one render).
  const operationRef = useRef(null);
  const newestLoad = useNewestLoad();

  // Refresh and the reload that ends a connect or a disconnect can overlap: the newest one counts.
  const load = useCallback(async () => {
    const live = newestLoad();
    setLoading(true);
    setLoadError(null);
    try {
      const [catalog, enablements] = await Promise.all([connectorService.listCatalog(), connectorService.listEnablements()]);
      if (live()) setEntries(buildEntries(catalog, enablements));
    } catch (error) {
      console.error('Failed to load connectors:', error);
      if (live()) {
        setLoadError(failureOrFixed(error, 'Failed to load connectors'));
        setEntries([]);
      }
    } finally {
      if (live()) setLoading(false);
    }
  }, [newestLoad]);

  useEffect(() => {
    load();
  }, [load]);

  const begin = (code) => {
    operationRef.current = code;
    setOperation(code);
  };
  const end = () => {
    operationRef.current = null;
    setOperation(null);
  };
  const anyBusy = () => operationRef.current !== null;

  // The managed tier: the server enables the connector and hands over its credential, which is
  // then kept on this device.
  const rollback = async (code) => {
    try {
      await connectorService.disable(code);
    } catch (error) {
      console.error('Rollback after failed enable also failed:', error);
    }
  };

  const connectManaged = async (row) => {
    begin(row.code);
    let writing = false;
    try {
      const { alreadyEnabled, credential } = await connectorService.enable(row.code, { tier1Acknowledged: true });
      if (alreadyEnabled) {
        setSelected(null);
        await load();
      } else if (!credential) {
        await rollback(row.code);
        setSelected(null);
        window.alert(`QUILD-managed ${row.name} is not configured on this server.`);
        await load();
      } else {
        writing = true;
        await localConnectors.writeCredential(managedWrite(row.code, credential));
        setSelected(null);
        await load();
      }
    } catch (error) {
      // The server enabled the connector but this device could not keep its credential: take
      // the enablement back as when the server has no credential, so neither side claims it.
      if (writing) {
        await rollback(row.code);
        setSelected(null);
      }
      window.alert(`Failed to connect ${row.name}: ${failureOrFixed(error, 'Unknown error')}`);
      if (writing) await load();
    } finally {
      end();
    }
  };

  const accept = () => {
    setAckOpen(false);
    if (ackTier === 'TIER1') {
      if (selected && !anyBusy()) connectManaged(selected);
    } else if (selected) {
      setCredentialFor({ row: selected, schema: entries.find((e) => e.row.code === selected.code)?.row.credentialSchema });
      setCredentialOpen(true);
    }
  };

  const closeAcknowledgement = () => {
    setAckOpen(false);
    setSelected(null);
  };

  // The own account: the credential is kept on this device first, then the server enables.
  const add = () => {
    const entry = entries.find((e) => e.row.code === choice);
    if (!entry) return;
    setSelected(entry.row);
    setAckTier('TIER2');
    setAckOpen(true);
  };

  const saveOwn = async (configurationValues, credentialValues) => {
    const { row, schema } = credentialFor;
    const code = row.code;
    try {
      await localConnectors.writeCredential({
        connectorCode: code,
        tier: 'TIER2',
        configuration: valuesText(schema?.configuration, configurationValues),
        credentialBytes: utf8Bytes(valuesText(schema?.credentials, credentialValues)),
      });
      await connectorService.enable(code, { zone3Acknowledged: true });
      setCredentialOpen(false);
      setCredentialFor(null);
      setSelected(null);
      setChoice('');
      await load();
    } catch (error) {
      window.alert(`Failed to save credentials: ${failureText(error)}`);
    }
  };

  const closeCredential = () => {
    setCredentialOpen(false);
    setCredentialFor(null);
    setSelected(null);
  };

  const disconnect = async (row) => {
    if (!window.confirm(`Disconnect ${row.name}?`)) return;
    begin(row.code);
    try {
      try {
        await connectorService.disable(row.code);
      } catch (error) {
        window.alert(`Failed to disconnect ${row.name}: ${failureOrFixed(error, 'Unknown error')}`);
        return;
      }
      try {
        await localConnectors.disable(row.code);
      } catch (error) {
        console.warn('Local connector disable did not complete:', error);
      }
      await load();
    } finally {
      end();
    }
  };

  const connectClicked = (row) => {
    setSelected(row);
    setAckTier('TIER1');
    setAckOpen(true);
  };

  // The credential dialog keeps its place in the tree while the list reloads, so what was typed
  // into it stays; the rest of the page gives way to the loading or error view as before.
  const credentialDialog = (
    <CredentialDialog
      isOpen={credentialOpen}
      onClose={closeCredential}
      onSave={saveOwn}
      connectorName={credentialFor ? credentialFor.row.name : ''}
      provider={credentialFor ? credentialFor.row.provider : ''}
      credentialSchema={credentialFor?.schema}
    />
  );
  const state = (text) => (
    <>
      <div data-testid="connectors-state" className={`${PAGE} text-text-normal`}>
        {text}
      </div>
      {credentialDialog}
    </>
  );
  if (loading) return state('Loading connectors...');
  if (loadError !== null) return state(`Error: ${loadError}`);

  const { managed, ownCards, ownChoices } = sections(entries);
  const card = (entry) => (
    <ConnectorCard
      key={entry.row.code}
      entry={entry}
      busy={operation === entry.row.code}
      anyBusy={anyBusy}
      onConnect={connectClicked}
      onDisconnect={disconnect}
    />
  );

  return (
    <>
      <div className={`${PAGE} text-text-strong`}>
        <div className="flex justify-between items-start gap-grid-gap mb-content-padding">
          <PageHead title="Connectors" subtitle="Connect QUILD to external services for email, SMS, and more." size="sm" bold tight />
          <button type="button" className={GHOST_BUTTON} onClick={load}>
            <RefreshCw size={16} aria-hidden="true" />
            <span>Refresh</span>
          </button>
        </div>

        <section className={SECTION} aria-label="QUILD built-in">
          <h2 className={SECTION_TITLE}>QUILD built-in</h2>
          <p className={SECTION_TEXT}>Vendors provisioned by QUILD on your behalf.</p>
          {managed.length > 0 ? <div className={GRID}>{managed.map(card)}</div> : <p className={SECTION_TEXT}>No QUILD built-in connectors available.</p>}
        </section>

        <section className={SECTION} aria-label="Bring your own">
          <h2 className={SECTION_TITLE}>Bring your own</h2>
          <p className={SECTION_TEXT}>Connect a vendor using your own account.</p>
          <Card tone="tile" className={BOX}>
            <div className="font-semibold">Use my own account</div>
            <p className={BOX_TEXT}>Pick a provider, then enter your own credentials.</p>
            <div className="flex gap-gap-sm items-center">
              <select
                className="min-w-[220px] py-gap-xs px-gap-sm border border-border rounded-input bg-bg-card"
                aria-label="Provider"
                value={choice}
                onChange={(e) => setChoice(e.target.value)}
              >
                <option value="">Select a provider...</option>
                {ownChoices.map((e) => (
                  <option key={e.row.code} value={e.row.code}>
                    {e.row.name}
                  </option>
                ))}
              </select>
              <button type="button" className={PRIMARY_BUTTON} disabled={choice === ''} onClick={add}>
                Add
              </button>
            </div>
            {ownCards.length > 0 ? <div className={GRID}>{ownCards.map(card)}</div> : null}
          </Card>
          <Card tone="tile" className={BOX}>
            <div className="font-semibold">New connectors</div>
            <p className={BOX_TEXT}>Add any provider from scratch. Coming soon.</p>
            <button type="button" className={SOON_BUTTON} disabled>
              Add (coming soon)
            </button>
          </Card>
          <Card tone="tile" className={BOX}>
            <div className="font-semibold">Data sources</div>
            <p className={BOX_TEXT}>Credit bureaus, skip tracing, and other data vendors. Coming soon.</p>
            <button type="button" className={SOON_BUTTON} disabled>
              Add (coming soon)
            </button>
          </Card>
        </section>

        <AcknowledgementDialog
          isOpen={ackOpen}
          onClose={closeAcknowledgement}
          onAccept={accept}
          connectorName={selected ? selected.name : ''}
          tier={ackTier}
        />
      </div>
      {credentialDialog}
    </>
  );
}
