// Not built yet: the page shows an empty main area inside the frame.
export default function ComplianceScreen() {
  return null;
}
