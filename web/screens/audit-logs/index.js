import AuditLogsScreen from './AuditLogsScreen.jsx';

export default {
  paths: ['/audit'],
  title: 'Audit Logs',
  sidebar: { label: 'Audit Logs', icon: 'Activity' },
  component: AuditLogsScreen,
};
