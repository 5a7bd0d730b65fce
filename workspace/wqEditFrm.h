#pragma once
#include "Form.h"
#include "HostContext.h"

// The payroll workspace window.
class TwqeditForm : public pay::Form {
    Q_OBJECT
public:
    TwqeditForm(pay::Application* owner, const HostContext& context, QWidget* parent = nullptr);
    ~TwqeditForm() override;

protected:
    void FormCreate() override;

private:
    const HostContext& m_context;
};
