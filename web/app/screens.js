// Every framed page, in side-bar order. The route table, the side-bar entries and the page
// titles are all computed from this list.
import dashboard from '../screens/dashboard/index.js';
import agents from '../screens/agents/index.js';
import users from '../screens/users/index.js';
import collections from '../screens/collections/index.js';
import debtorProfile from '../screens/debtor-profile/index.js';
import dataUpload from '../screens/data-upload/index.js';
import calendar from '../screens/calendar/index.js';
import connectors from '../screens/connectors/index.js';
import auditLogs from '../screens/audit-logs/index.js';
import compliance from '../screens/compliance/index.js';
import permissions from '../screens/permissions/index.js';
import analytics from '../screens/analytics/index.js';
import status from '../screens/status/index.js';
import billing from '../screens/billing/index.js';
import support from '../screens/support/index.js';
import myRequests from '../screens/my-requests/index.js';
import requestDetail from '../screens/request-detail/index.js';
import settings from '../screens/settings/index.js';
import dataFlowAudit from '../screens/data-flow-audit/index.js';

export const SCREENS = [
  dashboard,
  agents,
  users,
  collections,
  debtorProfile,
  dataUpload,
  calendar,
  connectors,
  auditLogs,
  compliance,
  permissions,
  analytics,
  status,
  billing,
  support,
  myRequests,
  requestDetail,
  settings,
  dataFlowAudit,
];
