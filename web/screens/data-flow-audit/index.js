import DataFlowAuditScreen from './DataFlowAuditScreen.jsx';

export default {
  paths: ['/data-flow-audit'],
  title: 'Data Flow Audit',
  sidebar: null,
  component: DataFlowAuditScreen,
};
