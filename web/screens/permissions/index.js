import PermissionsScreen from './PermissionsScreen.jsx';

export default {
  paths: ['/permissions'],
  title: 'Permissions',
  sidebar: { label: 'Permissions', icon: 'Shield' },
  component: PermissionsScreen,
};
