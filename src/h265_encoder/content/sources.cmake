list(APPEND H265E_SOURCES content/content_class.cc content/plane_helpers.cc)
