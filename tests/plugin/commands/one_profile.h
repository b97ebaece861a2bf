#pragma once
// A configuration of one private profile at a URL, its user logged in with a token: what the
// package tests activate their services with.
#include <string>

#include "fakeplatform/fake_platform.h"
#include "sdk/config/config.h"

namespace tessel::test_support {

inline sdk::config::Configuration OneProfile(const std::string& url) {
  sdk::config::Configuration config;
  sdk::config::User user;
  user.Name = "u";
  user.User.Token.Value = fake::MintJwt(fake::JwtClaims{{"id", std::string("id-1")}, {"exp", int64_t{4102444800}}});
  config.Users.push_back(user);
  sdk::config::Profile profile;
  profile.Name = "p";
  profile.Properties.Type = "private";
  profile.Properties.URL = url;
  profile.Properties.User = "u";
  profile.Properties.Version = "4.6.1.0";
  config.Profiles.push_back(profile);
  config.CurrentProfile = "p";
  return config;
}

}  // namespace tessel::test_support
