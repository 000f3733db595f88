function PlaceholderPage({ heading, line, box }) {
  return (
    <div>
      <h1 style={{ fontSize: 28, fontWeight: 500, color: '#111111', marginBottom: 8 }}>{heading}</h1>
      <p style={{ fontSize: 16, color: '#4A4A4A', marginBottom: 32 }}>{line}</p>
      <div
        style={{
          background: '#fff',
          border: '1px solid #E3E3E3',
          borderRadius: 6,
          padding: 40,
          textAlign: 'center',
          color: '#8A8A8A',
        }}
      >
        {box}
      </div>
    </div>
  );
}

export function AnalyticsPage() {
  return (
    <PlaceholderPage
      heading="Analytics"
      line="View platform analytics and insights"
      box="Analytics charts will appear here"
    />
  );
}

export function BillingPage() {
  return (
    <PlaceholderPage heading="Billing" line="Manage your subscription and usage" box="Billing information will appear here" />
  );
}
