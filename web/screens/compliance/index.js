import ComplianceScreen from './ComplianceScreen.jsx';

export default {
  paths: ['/compliance'],
  title: 'Compliance Report',
  sidebar: { label: 'Compliance Report', icon: 'FileText' },
  component: ComplianceScreen,
};
