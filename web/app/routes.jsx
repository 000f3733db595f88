import { Navigate, Route, Routes } from 'react-router';
import Frame from './Frame.jsx';
import { AnalyticsPage, BillingPage } from './Placeholders.jsx';

// Screens that are not part of this build yet render an empty main area inside the frame.
function NotYetBuilt() {
  return null;
}

const DashboardScreen = NotYetBuilt;
const AgentsScreen = NotYetBuilt;
const CollectionsScreen = NotYetBuilt;
const DebtorProfileScreen = NotYetBuilt;
const DataUploadScreen = NotYetBuilt;
const AuditLogsScreen = NotYetBuilt;
const PermissionsScreen = NotYetBuilt;
const SettingsScreen = NotYetBuilt;
const ComplianceScreen = NotYetBuilt;
const DataFlowAuditScreen = NotYetBuilt;
const CalendarScreen = NotYetBuilt;
const ConnectorsScreen = NotYetBuilt;
const UsersScreen = NotYetBuilt;
const SupportScreen = NotYetBuilt;
const StatusScreen = NotYetBuilt;
const MyRequestsScreen = NotYetBuilt;
const RequestDetailScreen = NotYetBuilt;

// Every route sits inside the frame: the side bar links to /support, /status and
// /my-requests and the header names them, so they keep the way back to the other pages.
export const FRAMED_ROUTES = [
  ['/', DashboardScreen],
  ['/dashboard', DashboardScreen],
  ['/agents', AgentsScreen],
  ['/collections', CollectionsScreen],
  ['/collections/:id', DebtorProfileScreen],
  ['/upload', DataUploadScreen],
  ['/audit', AuditLogsScreen],
  ['/permissions', PermissionsScreen],
  ['/analytics', AnalyticsPage],
  ['/billing', BillingPage],
  ['/settings', SettingsScreen],
  ['/compliance', ComplianceScreen],
  ['/data-flow-audit', DataFlowAuditScreen],
  ['/calendar', CalendarScreen],
  ['/connectors', ConnectorsScreen],
  ['/users', UsersScreen],
  ['/support', SupportScreen],
  ['/status', StatusScreen],
  ['/my-requests', MyRequestsScreen],
  ['/my-requests/:id', RequestDetailScreen],
];

export function AppRoutes({ onLogout }) {
  return (
    <Routes>
      <Route element={<Frame onLogout={onLogout} />}>
        {FRAMED_ROUTES.map(([path, Screen]) => (
          <Route key={path} path={path} caseSensitive element={<Screen />} />
        ))}
      </Route>
      <Route path="*" element={<Navigate to="/dashboard" replace />} />
    </Routes>
  );
}
