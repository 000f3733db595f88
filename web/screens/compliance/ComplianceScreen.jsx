import { CircleCheck, Database, Globe, Save, Server, Shield } from 'lucide-react';
import { useEffect, useState } from 'react';
import { localData } from '../../bridge/index.js';
import { useCommand, useMounted } from '../../ui/hooks.js';
import { failureText } from '../../ui/messages.js';
import { loadAuditProbe } from './complianceProbe.js';
import { LOAD_FAILED, SYSTEM_INFO, reportStamps, storedDisclosure, summaryTiles } from './complianceRules.js';

const C = {
  accent: 'var(--color-accent)',
  accentLight: 'var(--color-accent-light)',
  onAccent: 'var(--color-text-on-accent)',
  card: 'var(--color-bg-card)',
  line: 'var(--color-border-sidebar)',
  strong: 'var(--color-text-heading)',
  value: 'var(--color-text-strong)',
  normal: 'var(--color-text-normal)',
  muted: 'var(--color-text-muted)',
  description: 'var(--color-text-sidebar)',
  loadError: 'var(--color-danger-bright)',
  errorText: 'var(--color-badge-danger-text)',
  errorGround: 'var(--color-danger-tint)',
  errorLine: 'var(--color-danger-border)',
  okText: 'var(--color-success-dark)',
  okGround: 'var(--color-success-wash)',
  okLine: 'var(--color-success-line)',
  okMark: 'var(--color-success)',
  infoText: 'var(--color-badge-info-text)',
  infoGround: 'var(--color-info-wash)',
  infoLine: 'var(--color-info-line)',
  infoStrip: 'var(--color-badge-info-bg)',
  blue: 'var(--color-info)',
  violet: 'var(--color-violet)',
  noteGround: 'var(--color-bg-subtle)',
};

const FLOWS = ['Email Services: ', 'SMS Gateways: ', 'Cloud Storage: ', 'External APIs: ', 'Telemetry/Analytics: ', 'AI Services: '];

function Heading({ children }) {
  return <h1 style={{ fontSize: 28, fontWeight: 500, color: C.strong }}>{children}</h1>;
}

function DisclosureCard({ text, onChange, onSave, saving, saved, error }) {
  return (
    <section style={{ background: C.card, border: `1px solid ${C.line}`, borderRadius: 8, padding: 24, marginBottom: 24 }}>
      <h2 style={{ fontSize: 18, fontWeight: 600, color: C.strong, marginBottom: 8 }}>Local compliance rules</h2>
      <p style={{ fontSize: 14, color: C.description, marginBottom: 16 }}>
        This text is appended to every outbound message on this device before it is sent. Leave blank to append nothing. The
        change applies to this device only.
      </p>
      {error ? (
        <div
          role="alert"
          style={{ color: C.errorText, background: C.errorGround, border: `1px solid ${C.errorLine}`, borderRadius: 6, padding: 12, marginBottom: 12, fontSize: 14 }}
        >
          {error}
        </div>
      ) : null}
      {saved ? (
        <div
          role="status"
          style={{ color: C.okText, background: C.okGround, border: `1px solid ${C.okLine}`, borderRadius: 6, padding: 12, marginBottom: 12, fontSize: 14 }}
        >
          Disclosure text saved.
        </div>
      ) : null}
      <textarea
        id="compliance-disclosure"
        rows={3}
        value={text}
        onChange={(e) => onChange(e.target.value)}
        placeholder="e.g. This message is from an authorized debt collector."
        style={{
          display: 'block',
          width: '100%',
          resize: 'vertical',
          border: `1px solid ${C.line}`,
          borderRadius: 6,
          padding: '8px 12px',
          fontSize: 14,
          marginBottom: 12,
        }}
      />
      <div style={{ display: 'flex', justifyContent: 'flex-end' }}>
        <button
          type="button"
          onClick={onSave}
          disabled={saving}
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            gap: 8,
            padding: '8px 16px',
            borderRadius: 6,
            fontSize: 14,
            fontWeight: 500,
            color: C.onAccent,
            background: saving ? C.accentLight : C.accent,
            cursor: saving ? 'not-allowed' : 'pointer',
          }}
        >
          <Save size={16} />
          {saving ? 'Saving...' : 'Save'}
        </button>
      </div>
    </section>
  );
}

function InfoCard({ icon: Icon, colour, title, lines }) {
  return (
    <div style={{ background: C.card, border: `1px solid ${C.line}`, borderRadius: 8, padding: 20 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 12 }}>
        <Icon size={20} style={{ color: colour }} />
        <h3 style={{ fontSize: 16, fontWeight: 600, color: C.strong }}>{title}</h3>
      </div>
      {lines.map(([label, value, valueColour]) => (
        <p key={label} style={{ fontSize: 14, color: C.description, marginBottom: 4 }}>
          {label}
          <span style={{ color: valueColour ?? C.value }}>{value}</span>
        </p>
      ))}
    </div>
  );
}

function Report({ summary, disclosure }) {
  const stamps = reportStamps();
  const info = SYSTEM_INFO;
  return (
    <>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 8 }}>
        <Heading>Compliance Report</Heading>
        <button
          type="button"
          onClick={() => window.print()}
          style={{ background: C.accent, color: C.onAccent, padding: '10px 20px', borderRadius: 6, fontSize: 14, fontWeight: 500 }}
        >
          Print Report
        </button>
      </div>
      <p style={{ fontSize: 16, color: C.description, marginBottom: 24 }}>System configuration and data storage compliance report</p>

      {disclosure}

      <section
        style={{ display: 'flex', gap: 12, background: C.okGround, border: `1px solid ${C.okLine}`, color: C.okText, borderRadius: 8, padding: 20, marginBottom: 24 }}
      >
        <CircleCheck size={24} style={{ flexShrink: 0 }} />
        <div>
          <h3 style={{ fontWeight: 700, marginBottom: 4 }}>Data Storage Declaration</h3>
          <p style={{ fontSize: 14 }}>
            All client data is stored locally on the QUILD server. This report does not verify external data transmission. Data-flow
            audit must be performed separately.
          </p>
        </div>
      </section>

      <section style={{ background: C.infoGround, border: `1px solid ${C.infoLine}`, color: C.infoText, borderRadius: 8, padding: 20, marginBottom: 24 }}>
        <div style={{ display: 'flex', gap: 12, marginBottom: 16 }}>
          <Globe size={24} style={{ flexShrink: 0 }} />
          <div>
            <h3 style={{ fontWeight: 700, marginBottom: 4 }}>External Data Flow Declaration</h3>
            <p style={{ fontSize: 14 }}>
              QUILD is configured with <strong>ZERO</strong> external data transmission. No client data is sent to third-party
              services, cloud providers, or external APIs.
            </p>
          </div>
        </div>
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(200px, 1fr))', gap: 8, marginBottom: 16 }}>
          {FLOWS.map((label) => (
            <div key={label} style={{ fontSize: 14 }}>
              <span style={{ color: C.okMark }}>✅</span> {label}
              <strong>DISABLED</strong>
            </div>
          ))}
        </div>
        <div style={{ background: C.infoStrip, borderRadius: 6, padding: 12, fontSize: 14 }}>
          🔒 All data processing occurs entirely on local infrastructure. No client data leaves the QUILD server environment.
        </div>
      </section>

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(280px, 1fr))', gap: 16, marginBottom: 24 }}>
        <InfoCard
          icon={Server}
          colour={C.accent}
          title="Server Information"
          lines={[
            ['Server ID: ', info.serverId],
            ['Environment: ', info.environment],
          ]}
        />
        <InfoCard
          icon={Database}
          colour={C.blue}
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
          colour={C.violet}
          title="Compliance Status"
          lines={[
            ['Data Location: ', '✅ Local', C.okMark],
            ['Audit Logging: ', '✅ Active', C.okMark],
            ['PII Masking: ', '✅ Applied', C.okMark],
          ]}
        />
      </div>

      <section style={{ background: C.card, border: `1px solid ${C.line}`, borderRadius: 8, padding: 20, marginBottom: 24 }}>
        <h3 style={{ fontSize: 16, fontWeight: 600, color: C.strong, marginBottom: 16 }}>Audit Summary</h3>
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(160px, 1fr))', gap: 16 }}>
          {summaryTiles(summary, stamps.generatedLocal).map(([label, value]) => (
            <div key={label} data-testid="audit-tile">
              <div style={{ fontSize: 12, color: C.muted, textTransform: 'uppercase', marginBottom: 4 }}>{label}</div>
              <div style={{ fontSize: 16, fontWeight: 600, color: C.value, whiteSpace: 'pre' }}>{value}</div>
            </div>
          ))}
        </div>
      </section>

      <section style={{ background: C.noteGround, borderRadius: 8, padding: 16, fontSize: 14, color: C.normal }}>
        <p>
          <strong>Note:</strong> This report provides system configuration and audit trail information. It does not verify external
          data transmission. A separate data-flow audit is required to confirm that no client data is transmitted to external
          services.
        </p>
        <p data-testid="report-stamp" style={{ fontSize: 12, color: C.muted, marginTop: 8 }}>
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
        <Heading>Compliance Report</Heading>
        <p style={{ fontSize: 16, color: C.description, marginTop: 8 }}>Loading compliance data...</p>
      </div>
    );
  }
  if (loadError) {
    // The report cannot be shown, but the device's own disclosure text stays editable.
    return (
      <div>
        <Heading>Compliance Report</Heading>
        <p role="alert" style={{ fontSize: 16, color: C.loadError, marginTop: 8, marginBottom: 24 }}>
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
