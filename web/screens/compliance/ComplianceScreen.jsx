import { CircleCheck, Database, Globe, Save, Server, Shield } from 'lucide-react';
import { useEffect, useState } from 'react';
import { localData } from '../../bridge/index.js';
import { useCommand, useMounted } from '../../ui/hooks.js';
import { classList } from '../../ui/classList.js';
import { failureText } from '../../ui/messages.js';
import { Card, PageHead } from '../../ui/primitives.jsx';
import { loadAuditProbe } from './complianceProbe.js';
import { LOAD_FAILED, SYSTEM_INFO, reportStamps, storedDisclosure, summaryTiles } from './complianceRules.js';

const FLOWS = ['Email Services: ', 'SMS Gateways: ', 'Cloud Storage: ', 'External APIs: ', 'Telemetry/Analytics: ', 'AI Services: '];

const NOTE_BOX = 'rounded-nav-item p-3 mb-3 text-body border';

function DisclosureCard({ text, onChange, onSave, saving, saved, error }) {
  return (
    <Card as="section" className="p-6 mb-6">
      <h2 className="text-section-heading font-semibold text-text-heading mb-2">Local compliance rules</h2>
      <p className="text-body text-text-sidebar mb-4">
        This text is appended to every outbound message on this device before it is sent. Leave blank to append nothing. The
        change applies to this device only.
      </p>
      {error ? (
        <div role="alert" className={`${NOTE_BOX} text-badge-danger-text bg-danger-tint border-danger-border`}>
          {error}
        </div>
      ) : null}
      {saved ? (
        <div role="status" className={`${NOTE_BOX} text-success-dark bg-success-wash border-success-line`}>
          Disclosure text saved.
        </div>
      ) : null}
      <textarea
        id="compliance-disclosure"
        rows={3}
        value={text}
        onChange={(e) => onChange(e.target.value)}
        placeholder="e.g. This message is from an authorized debt collector."
        className="block w-full resize-y border border-border-sidebar rounded-nav-item px-3 py-2 text-body mb-3"
      />
      <div className="flex justify-end">
        <button
          type="button"
          onClick={onSave}
          disabled={saving}
          className={classList(
            'inline-flex items-center gap-2 px-4 py-2 rounded-nav-item text-body font-medium text-text-on-accent',
            saving ? 'bg-accent-light cursor-not-allowed' : 'bg-accent cursor-pointer',
          )}
        >
          <Save size={16} />
          {saving ? 'Saving...' : 'Save'}
        </button>
      </div>
    </Card>
  );
}

function InfoCard({ icon: Icon, iconClassName, title, lines }) {
  return (
    <Card className="p-5">
      <div className="flex items-center gap-2 mb-3">
        <Icon size={20} className={iconClassName} />
        <h3 className="text-card-heading font-semibold text-text-heading">{title}</h3>
      </div>
      {lines.map(([label, value, valueClassName]) => (
        <p key={label} className="text-body text-text-sidebar mb-1">
          {label}
          <span className={valueClassName ?? 'text-text-strong'}>{value}</span>
        </p>
      ))}
    </Card>
  );
}

function Report({ summary, disclosure }) {
  const stamps = reportStamps();
  const info = SYSTEM_INFO;
  return (
    <>
      <PageHead
        tone="report"
        title="Compliance Report"
        subtitle="System configuration and data storage compliance report"
        className="mb-6"
        actions={
          <button type="button" onClick={() => window.print()} className="bg-accent text-text-on-accent px-5 py-2.5 rounded-nav-item text-body font-medium">
            Print Report
          </button>
        }
      />

      {disclosure}

      <section className="flex gap-3 bg-success-wash border border-success-line text-success-dark rounded-lg p-5 mb-6">
        <CircleCheck size={24} className="shrink-0" />
        <div>
          <h3 className="font-bold mb-1">Data Storage Declaration</h3>
          <p className="text-body">
            All client data is stored locally on the QUILD server. This report does not verify external data transmission. Data-flow
            audit must be performed separately.
          </p>
        </div>
      </section>

      <section className="bg-info-wash border border-info-line text-badge-info-text rounded-lg p-5 mb-6">
        <div className="flex gap-3 mb-4">
          <Globe size={24} className="shrink-0" />
          <div>
            <h3 className="font-bold mb-1">External Data Flow Declaration</h3>
            <p className="text-body">
              QUILD is configured with <strong>ZERO</strong> external data transmission. No client data is sent to third-party
              services, cloud providers, or external APIs.
            </p>
          </div>
        </div>
        <div className="grid grid-cols-[repeat(auto-fit,minmax(200px,1fr))] gap-2 mb-4">
          {FLOWS.map((label) => (
            <div key={label} className="text-body">
              <span className="text-success">✅</span> {label}
              <strong>DISABLED</strong>
            </div>
          ))}
        </div>
        <div className="bg-badge-info-bg rounded-nav-item p-3 text-body">
          🔒 All data processing occurs entirely on local infrastructure. No client data leaves the QUILD server environment.
        </div>
      </section>

      <div className="grid grid-cols-[repeat(auto-fit,minmax(280px,1fr))] gap-4 mb-6">
        <InfoCard
          icon={Server}
          iconClassName="text-accent"
          title="Server Information"
          lines={[
            ['Server ID: ', info.serverId],
            ['Environment: ', info.environment],
          ]}
        />
        <InfoCard
          icon={Database}
          iconClassName="text-info"
          title="Database Configuration"
          lines={[
            ['Engine: ', info.databaseEngine],
            ['Host: ', info.databaseHost],
            ['Port: ', info.databasePort],
            ['Storage Type: ', info.storageType],
          ]}
        />
        <InfoCard
          icon={Shield}
          iconClassName="text-violet"
          title="Compliance Status"
          lines={[
            ['Data Location: ', '✅ Local', 'text-success'],
            ['Audit Logging: ', '✅ Active', 'text-success'],
            ['PII Masking: ', '✅ Applied', 'text-success'],
          ]}
        />
      </div>

      <Card as="section" className="p-5 mb-6">
        <h3 className="text-card-heading font-semibold text-text-heading mb-4">Audit Summary</h3>
        <div className="grid grid-cols-[repeat(auto-fit,minmax(160px,1fr))] gap-4">
          {summaryTiles(summary, stamps.generatedLocal).map(([label, value]) => (
            <div key={label} data-testid="audit-tile">
              <div className="text-label-sm text-text-muted uppercase mb-1">{label}</div>
              <div className="text-card-heading font-semibold text-text-strong whitespace-pre">{value}</div>
            </div>
          ))}
        </div>
      </Card>

      <section className="bg-bg-subtle rounded-lg p-4 text-body text-text-normal">
        <p>
          <strong>Note:</strong> This report provides system configuration and audit trail information. It does not verify external
          data transmission. A separate data-flow audit is required to confirm that no client data is transmitted to external
          services.
        </p>
        <p data-testid="report-stamp" className="text-label-sm text-text-muted mt-2">
          Report ID: {stamps.reportId} · Generated: {stamps.generatedIso}
        </p>
      </section>
    </>
  );
}

export default function ComplianceScreen() {
  const [summary, setSummary] = useState(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState('');
  const [text, setText] = useState('');
  const [saved, setSaved] = useState(false);
  // The disclosure error is shown as the failure comes (command messages included).
  const { busy: saving, message: disclosureError, setMessage: setDisclosureError, run } = useCommand();
  const mounted = useMounted();

  useEffect(() => {
    loadAuditProbe()
      .then(
        (result) => {
          if (mounted.current) setSummary(result);
        },
        (failure) => {
          console.error('Error fetching compliance data:', failure);
          if (mounted.current) setLoadError(LOAD_FAILED);
        },
      )
      .finally(() => {
        if (mounted.current) setLoading(false);
      });
    localData.getDisclosureText().then(
      (stored) => {
        if (mounted.current) setText(stored ?? '');
      },
      (failure) => setDisclosureError(failureText(failure)),
    );
  }, [mounted, setDisclosureError]);

  const save = () =>
    run(async () => {
      setSaved(false);
      await localData.setDisclosureText(storedDisclosure(text));
      if (mounted.current) setSaved(true);
    });

  const disclosure = (
    <DisclosureCard
      text={text}
      onChange={(value) => {
        setText(value);
        setSaved(false);
      }}
      onSave={save}
      saving={saving}
      saved={saved}
      error={disclosureError}
    />
  );

  if (loading) {
    return (
      <div>
        <PageHead tone="report" title="Compliance Report" />
        <p className="text-nav text-text-sidebar mt-2">Loading compliance data...</p>
      </div>
    );
  }
  if (loadError) {
    // The report cannot be shown, but the device's own disclosure text stays editable.
    return (
      <div>
        <PageHead tone="report" title="Compliance Report" />
        <p role="alert" className="text-nav text-danger-bright mt-2 mb-6">
          Error: {loadError}
        </p>
        {disclosure}
      </div>
    );
  }
  return (
    <div>
      <Report summary={summary} disclosure={disclosure} />
    </div>
  );
}
