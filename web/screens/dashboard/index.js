import DashboardScreen from './DashboardScreen.jsx';

export default {
  paths: ['/', '/dashboard'],
  title: 'Dashboard',
  sidebar: { label: 'Dashboard', icon: 'LayoutDashboard' },
  component: DashboardScreen,
};
