import PlaceholderPage from '../../ui/PlaceholderPage.jsx';

export default function BillingScreen() {
  return (
    <PlaceholderPage heading="Billing" line="Manage your subscription and usage" box="Billing information will appear here" />
  );
}
