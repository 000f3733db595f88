import PlaceholderPage from '../../ui/PlaceholderPage.jsx';

export default function AnalyticsScreen() {
  return (
    <PlaceholderPage
      heading="Analytics"
      line="View platform analytics and insights"
      box="Analytics charts will appear here"
    />
  );
}
