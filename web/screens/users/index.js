import UsersScreen from './UsersScreen.jsx';

export default {
  paths: ['/users'],
  title: 'Users',
  sidebar: { label: 'Users', icon: 'Users' },
  component: UsersScreen,
};
