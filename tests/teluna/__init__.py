"""Stand-in for the host application framework, used only by the tests."""
