import MyRequestsScreen from './MyRequestsScreen.jsx';

export default {
  paths: ['/my-requests'],
  title: 'My Requests',
  sidebar: { label: 'My Requests', icon: 'List' },
  component: MyRequestsScreen,
};
